// The wallpaper as the panels draw it: an asset-scheme URL of the chosen file,
// its kind and whether one is set at all.

import { shallowEqual, useAppSelector } from "../../base/store";
import { assetUrl } from "./options";

export interface Wallpaper {
  url: string;
  kind: "image" | "video";
  present: boolean;
}

export function wallpaperOf(bgPath: string, bgType: string): Wallpaper {
  const present = bgType !== "none" && bgPath !== "";
  return {
    url: present ? assetUrl(bgPath) : "",
    kind: bgType === "video" ? "video" : "image",
    present,
  };
}

export function useWallpaper(): Wallpaper {
  const { bgPath, bgType } = useAppSelector(
    (s) => ({ bgPath: s.bgPath, bgType: s.bgType }),
    shallowEqual,
  );
  return wallpaperOf(bgPath, bgType);
}
