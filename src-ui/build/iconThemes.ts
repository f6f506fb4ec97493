// Which npm icon set supplies each of the 19 files of each file-icon theme.
// Sets whose icons draw in "currentColor" get a fixed colour baked in, since
// an SVG shown as an image has no surrounding text colour.

export type IconFile =
  | "folder-closed"
  | "folder-open"
  | "file"
  | "c"
  | "cpp"
  | "css"
  | "go"
  | "html"
  | "java"
  | "js"
  | "json"
  | "jsx"
  | "md"
  | "py"
  | "rs"
  | "sh"
  | "toml"
  | "ts"
  | "tsx";

export const ICON_FILE_NAMES: IconFile[] = [
  "folder-closed",
  "folder-open",
  "file",
  "c",
  "cpp",
  "css",
  "go",
  "html",
  "java",
  "js",
  "json",
  "jsx",
  "md",
  "py",
  "rs",
  "sh",
  "toml",
  "ts",
  "tsx",
];

/** One icon: the Iconify set (npm package @iconify-json/<set>) and its name. */
export interface IconSource {
  set: string;
  name: string;
}

/** Colours for the sets that draw in currentColor; readable on light and dark. */
export const FILE_COLOURS: Record<IconFile, string> = {
  "folder-closed": "#d9a35f",
  "folder-open": "#d9a35f",
  file: "#9aa0a6",
  c: "#5c9bd6",
  cpp: "#f06292",
  css: "#42a5f5",
  go: "#29beb0",
  html: "#e8663d",
  java: "#e76f00",
  js: "#e0b825",
  json: "#c0b33a",
  jsx: "#56c2e6",
  md: "#6b9bd1",
  py: "#4b8bbe",
  rs: "#dea584",
  sh: "#6fbf3f",
  toml: "#9c8cd4",
  ts: "#3178c6",
  tsx: "#3b9fd8",
};

export interface IconThemeSpec {
  id: string;
  /** Bake FILE_COLOURS into currentColor. */
  tint: boolean;
  /** Recolour the set's palette (hex to hex), e.g. one flavour to another. */
  recolour?: "catppuccin-mocha";
  icons: Record<IconFile, IconSource>;
}

const from = (set: string, names: Record<IconFile, string>) =>
  Object.fromEntries(Object.entries(names).map(([k, name]) => [k, { set, name }])) as Record<
    IconFile,
    IconSource
  >;

export const ICON_THEMES: IconThemeSpec[] = [
  {
    id: "outline",
    tint: true,
    icons: from("tabler", {
      "folder-closed": "folder",
      "folder-open": "folder-open",
      file: "file",
      c: "file-code",
      cpp: "brand-cpp",
      css: "file-type-css",
      go: "brand-golang",
      html: "file-type-html",
      java: "coffee",
      js: "file-type-js",
      json: "json",
      jsx: "file-type-jsx",
      md: "markdown",
      py: "brand-python",
      rs: "file-type-rs",
      sh: "terminal-2",
      toml: "toml",
      ts: "file-type-ts",
      tsx: "file-type-tsx",
    }),
  },
  {
    id: "material",
    tint: false,
    icons: from("material-icon-theme", {
      "folder-closed": "folder-base",
      "folder-open": "folder-base-open",
      file: "document",
      c: "c",
      cpp: "cpp",
      css: "css",
      go: "go",
      html: "html",
      java: "java",
      js: "javascript",
      json: "json",
      jsx: "react",
      md: "markdown",
      py: "python",
      rs: "rust",
      sh: "console",
      toml: "toml",
      ts: "typescript",
      tsx: "react-ts",
    }),
  },
  {
    id: "vscode-icons",
    tint: false,
    icons: from("vscode-icons", {
      "folder-closed": "default-folder",
      "folder-open": "default-folder-opened",
      file: "default-file",
      c: "file-type-c",
      cpp: "file-type-cpp",
      css: "file-type-css",
      go: "file-type-go",
      html: "file-type-html",
      java: "file-type-java",
      js: "file-type-js",
      json: "file-type-json",
      jsx: "file-type-reactjs",
      md: "file-type-markdown",
      py: "file-type-python",
      rs: "file-type-rust",
      sh: "file-type-shell",
      toml: "file-type-toml",
      ts: "file-type-typescript",
      tsx: "file-type-reactts",
    }),
  },
  {
    id: "catppuccin-mocha",
    tint: false,
    recolour: "catppuccin-mocha",
    icons: from("catppuccin", {
      "folder-closed": "folder",
      "folder-open": "folder-open",
      file: "file",
      c: "c",
      cpp: "cpp",
      css: "css",
      go: "go",
      html: "html",
      java: "java",
      js: "javascript",
      json: "json",
      jsx: "javascript-react",
      md: "markdown",
      py: "python",
      rs: "rust",
      sh: "bash",
      toml: "toml",
      ts: "typescript",
      tsx: "typescript-react",
    }),
  },
  {
    // Single-colour marks, drawn by the page as a mask in the accent colour.
    id: "devicon",
    tint: false,
    icons: {
      ...from("devicon-plain", {
        "folder-closed": "",
        "folder-open": "",
        file: "",
        c: "c",
        cpp: "cplusplus",
        css: "css3",
        go: "go",
        html: "html5",
        java: "java",
        js: "javascript",
        json: "json",
        jsx: "",
        md: "",
        py: "python",
        rs: "rust",
        sh: "bash",
        toml: "",
        ts: "typescript",
        tsx: "",
      }),
      // devicon has no folder, file, Markdown, TOML or React-file marks.
      "folder-closed": { set: "codicon", name: "folder" },
      "folder-open": { set: "codicon", name: "folder-opened" },
      file: { set: "codicon", name: "file" },
      jsx: { set: "tabler", name: "file-type-jsx" },
      md: { set: "codicon", name: "markdown" },
      toml: { set: "tabler", name: "toml" },
      tsx: { set: "tabler", name: "file-type-tsx" },
    },
  },
  {
    id: "fluent",
    tint: true,
    icons: from("fluent", {
      "folder-closed": "folder-24-regular",
      "folder-open": "folder-open-24-regular",
      file: "document-24-regular",
      c: "code-24-regular",
      cpp: "code-24-regular",
      css: "document-css-24-regular",
      go: "code-24-regular",
      html: "code-24-regular",
      java: "code-24-regular",
      js: "document-javascript-24-regular",
      json: "braces-24-regular",
      jsx: "document-javascript-24-regular",
      md: "markdown-24-regular",
      py: "code-24-regular",
      rs: "code-24-regular",
      sh: "window-console-20-regular",
      toml: "settings-24-regular",
      ts: "document-javascript-24-regular",
      tsx: "document-javascript-24-regular",
    }),
  },
  {
    id: "symbols",
    tint: true,
    icons: from("material-symbols", {
      "folder-closed": "folder-outline",
      "folder-open": "folder-open-outline",
      file: "draft-outline",
      c: "code",
      cpp: "code",
      css: "css",
      go: "code",
      html: "html",
      java: "coffee-outline",
      js: "javascript",
      json: "data-object",
      jsx: "javascript",
      md: "markdown-outline",
      py: "code",
      rs: "settings-outline",
      sh: "terminal",
      toml: "settings-outline",
      ts: "code-blocks-outline",
      tsx: "code-blocks-outline",
    }),
  },
];

/** The product's own set: a folder and a page with a coloured language label. */
export const OWN_THEME_ID = "zorvik";
