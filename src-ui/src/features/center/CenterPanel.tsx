// Slot of the centre panel (tab strip, launchpad, terminal panes). Until
// those arrive it shows the active tab's wallpaper and title.

import { useAppState } from "../../app/store";
import { useTranslate } from "../../app/i18n";
import { useWallpaper } from "../settings/wallpaper";

export function CenterPanel() {
  const t = useTranslate();
  const { state } = useAppState();
  const wallpaper = useWallpaper();
  const active = state.terminals.find((tab) => tab.id === state.activeTerminalId);
  return (
    <div className="center-slot" data-active-tab={active?.id ?? ""}>
      {wallpaper.present &&
        (wallpaper.kind === "video" ? (
          <video className="wallpaper" src={wallpaper.url} autoPlay loop muted playsInline />
        ) : (
          <img className="wallpaper" src={wallpaper.url} alt="" />
        ))}
      {wallpaper.present && <div className="wallpaper-dim" />}
      <div className="center-slot__title">{t("tab.new")}</div>
    </div>
  );
}
