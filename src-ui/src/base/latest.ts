// A ref that always holds the value of the last committed render, for
// callbacks and effects that must read the current value without being
// recreated. It is written after commit, never during render.

import { useLayoutEffect, useRef } from "react";

export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
