// Build step: the page's scripts leave the bundler as pure ASCII, every other
// character written as a \u escape. The web engine keeps a script whose text
// is all Latin-1 at one byte per character and reads it on its fast path; a
// single Chinese string anywhere in the bundle (the dictionaries hold many)
// makes it hold and scan the whole start-up script at two bytes per
// character, about 10 ms more before the script's first line runs.
//
// A \u escape stands for the same character inside strings, template
// literals, regular expressions (a pair of surrogate escapes is one code point
// under the u flag too), identifiers and comments, so the program is unchanged.

import type { Plugin } from "vite";

// Any UTF-16 unit from 0x80 up, surrogate halves included.
const NON_ASCII = /[\u0080-\uffff]/g;
const HAS_NON_ASCII = /[\u0080-\uffff]/;

/** `code` with each UTF-16 unit above 0x7f written as a \uXXXX escape. */
export function escapeNonAscii(code: string): string {
  return code.replace(NON_ASCII, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

export function asciiOutput(): Plugin {
  return {
    name: "zorvik-ascii-output",
    apply: "build",
    // After minification: the minifier prints escapes back as characters.
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle))
        if (chunk.type === "chunk" && HAS_NON_ASCII.test(chunk.code))
          chunk.code = escapeNonAscii(chunk.code);
    },
  };
}
