// A tool's logo, for every list that names tools.

export { ToolLogo } from "./ToolLogo";
