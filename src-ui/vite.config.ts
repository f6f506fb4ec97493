/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { asciiOutput } from "./build/asciiOutput.ts";
import { pageAssets } from "./build/pageAssets.ts";

// Base address of the published version file for the update check, a build
// setting passed in by CMake; empty turns the check off.
const updateBaseUrl = process.env.ZORVIK_UPDATE_BASE_URL ?? "";

export default defineConfig({
  plugins: [react(), pageAssets(), asciiOutput()],
  base: "/",
  define: {
    __ZORVIK_UPDATE_BASE_URL__: JSON.stringify(updateBaseUrl),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    // A bound for a test that hangs, not a measure of speed: on a busy
    // machine a test's first render (and the modules it loads) can take many
    // seconds, and the waits inside a test must be able to run their course.
    testTimeout: 60000,
    hookTimeout: 60000,
    setupFiles: ["src/testSetup.ts"],
    include: ["src/**/*.test.{ts,tsx}", "build/**/*.test.ts"],
  },
});
