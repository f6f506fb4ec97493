// The maker's web service: one base address, set at build time, under which
// the update check, the personality test's skill files and the arcade's game
// catalogue live.

/** The configured base address (build setting); empty when the page asks the service nothing. */
export const UPDATE_BASE_URL: string =
  typeof __ZORVIK_UPDATE_BASE_URL__ === "string"
    ? __ZORVIK_UPDATE_BASE_URL__.replace(/\/+$/, "")
    : "";
