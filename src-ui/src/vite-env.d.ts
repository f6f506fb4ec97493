/// <reference types="vite/client" />

/** Base address of the published version file; empty turns the update check off. */
declare const __ZORVIK_UPDATE_BASE_URL__: string;
