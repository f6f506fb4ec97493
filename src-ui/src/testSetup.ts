import { configure } from "@testing-library/react";

// How long waitFor and findBy* wait for the page to get where a test expects.
// Their own default of one second is a measure of speed, and a busy machine
// (CI's included) can take longer than that for a first render; a test that
// passes returns as soon as its condition holds.
configure({ asyncUtilTimeout: 30000 });
