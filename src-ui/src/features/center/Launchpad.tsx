// What a tab without a tool shows: the pinned tools and games, and behind the
// mode button the library where they are pinned and unpinned.

import type { MouseEvent, ReactNode } from "react";
import { useTranslate } from "../../base/i18n";
import { TOOL_CATALOGUE, entryLabel, type CatalogueEntry } from "../../base/tools";
import { MAX_PINS, folderLabel, isToolDisabled } from "./catalogue";
import { gameTitle, type GameItem } from "../arcade";
import { ToolIcon } from "./ToolIcon";
import { useAfterReveal } from "./afterReveal";

export type LibraryTab = "agents" | "games";

export interface LaunchpadProps {
  pins: readonly string[];
  installed: Readonly<Record<string, boolean>>;
  /** Tools that cannot run here, with the reason their card shows. */
  notes: Readonly<Record<string, string>>;
  lastFolders: Readonly<Record<string, string>>;
  games: readonly GameItem[];
  gamesLoading: boolean;
  /** What the Games page says when it has no game to list. */
  noGamesText: string;
  libraryShown: boolean;
  libraryTab: LibraryTab;
  modeClicked: boolean;
  wallpaper: { url: string; type: string } | null;
  onWallpaperError: () => void;
  onToolCard: (key: string) => void;
  onFolderButton: (key: string) => void;
  /** Opens the remote connection form (the globe on the terminal card). */
  onRemote: () => void;
  onGameCard: (game: GameItem) => void;
  onTogglePin: (pin: string) => void;
  onToggleMode: () => void;
  onLibraryTab: (tab: LibraryTab) => void;
}

function GameIcon({ icon, size }: { icon?: string; size: string }) {
  if (icon)
    return (
      <img
        className="launchpad-icon__image"
        src={icon}
        alt=""
        draggable={false}
        style={{ width: size, height: size, borderRadius: "0.2em", objectFit: "cover" }}
      />
    );
  return <span style={{ fontSize: size, lineHeight: 1 }}>🎮</span>;
}

function PinMark({ pinned }: { pinned: boolean }) {
  return (
    <svg
      className="library-pin"
      data-pinned={pinned}
      width="16"
      height="16"
      viewBox="0 0 16 16"
      aria-hidden="true"
    >
      {pinned ? (
        <>
          <circle cx="8" cy="8" r="7" fill="var(--accent)" />
          <path
            d="M4.8 8.2l2.1 2.1 4.3-4.6"
            fill="none"
            stroke="#fff"
            strokeWidth="1.6"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </>
      ) : (
        <circle
          cx="8"
          cy="8"
          r="6.5"
          fill="none"
          stroke="currentColor"
          strokeOpacity="0.4"
          strokeWidth="1.2"
        />
      )}
    </svg>
  );
}

export function Launchpad(p: LaunchpadProps) {
  const t = useTranslate();
  const pinnedTools = TOOL_CATALOGUE.filter((e) => p.pins.includes(`agent:${e.key}`));
  const pinnedGames = p.games.filter((g) => p.pins.includes(`game:${g.name}`));

  const toolCard = (e: CatalogueEntry) => {
    const note = Object.prototype.hasOwnProperty.call(p.notes, e.key) ? p.notes[e.key] : null;
    const disabled = note !== null || isToolDisabled(e.key, p.installed);
    const last = p.lastFolders[e.key];
    const onClick = () => {
      if (!disabled) p.onToolCard(e.key);
    };
    const onFolder = (ev: MouseEvent) => {
      ev.stopPropagation();
      if (!disabled) p.onFolderButton(e.key);
    };
    return (
      <div
        key={e.key}
        className={`launchpad-card${disabled ? " disabled" : ""}${note !== null ? " has-note" : ""}`}
        data-tool={e.key}
        role="button"
        aria-disabled={disabled}
        onClick={onClick}
      >
        <span className="launchpad-icon">
          <ToolIcon tool={e.key} />
        </span>
        <span className="launchpad-card__text">
          <span className="launchpad-card__label">{entryLabel(e, t)}</span>
          {e.requiresCwd && last && (
            <span className="launchpad-card__folder" data-tip={last}>
              {folderLabel(last)}
            </span>
          )}
          {note !== null && <span className="launchpad-card__note">{note}</span>}
        </span>
        {/* At the card's end rather than on the label: a click on the middle
            of the card still launches the terminal. */}
        {e.key === "terminal" && (
          <button
            type="button"
            className="launchpad-card__remote-btn"
            aria-label={t("remote.title")}
            data-tip={t("remote.title")}
            onClick={(ev) => {
              ev.stopPropagation();
              p.onRemote();
            }}
          >
            <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true">
              <circle cx="8" cy="8" r="6.3" fill="none" stroke="currentColor" strokeWidth="1.3" />
              <path
                d="M1.8 8h12.4M8 1.7c-2.2 2.4-2.2 10.2 0 12.6M8 1.7c2.2 2.4 2.2 10.2 0 12.6"
                fill="none"
                stroke="currentColor"
                strokeWidth="1.1"
              />
            </svg>
          </button>
        )}
        {e.requiresCwd && (
          <button
            type="button"
            className="launchpad-card__folder-btn"
            aria-label="Choose folder"
            onClick={onFolder}
          >
            <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
              <path
                d="M1.8 4.2a1 1 0 0 1 1-1h3.3l1.4 1.4h5.7a1 1 0 0 1 1 1v6.6a1 1 0 0 1-1 1H2.8a1 1 0 0 1-1-1z"
                fill="none"
                stroke="currentColor"
                strokeWidth="1.3"
              />
            </svg>
          </button>
        )}
      </div>
    );
  };

  const gameCard = (g: GameItem) => (
    <div
      key={`game:${g.name}`}
      className="launchpad-card launchpad-card--game"
      data-game={g.name}
      role="button"
      onClick={() => p.onGameCard(g)}
    >
      <span className="launchpad-icon">
        <GameIcon icon={g.icon} size="1.4em" />
      </span>
      <span className="launchpad-card__text">
        <span className="launchpad-card__label">{gameTitle(g.name, g.title)}</span>
      </span>
    </div>
  );

  const libraryItem = (pin: string, icon: ReactNode, label: string) => (
    <div
      key={pin}
      className={`library-item${p.pins.includes(pin) ? " pinned" : ""}`}
      data-pin={pin}
      role="button"
      onClick={() => p.onTogglePin(pin)}
    >
      <span className="library-item__icon">{icon}</span>
      <span className="library-item__label">{label}</span>
      <PinMark pinned={p.pins.includes(pin)} />
    </div>
  );

  const agentItems = (type: CatalogueEntry["type"]) =>
    TOOL_CATALOGUE.filter((e) => e.type === type).map((e) =>
      libraryItem(`agent:${e.key}`, <ToolIcon tool={e.key} />, entryLabel(e, t)),
    );

  const hasCards = pinnedTools.length + pinnedGames.length > 0;
  // The library page is off screen until it is opened: its items (about half
  // of the start screen's elements) are drawn once the window is revealed.
  const libraryDrawn = useAfterReveal(p.libraryShown);

  return (
    <div className="launchpad-container">
      {p.wallpaper && (
        <div className="launchpad-wallpaper">
          {p.wallpaper.type === "video" ? (
            <video
              src={p.wallpaper.url}
              autoPlay
              loop
              muted
              playsInline
              onError={p.onWallpaperError}
            />
          ) : (
            <img src={p.wallpaper.url} alt="" onError={p.onWallpaperError} />
          )}
          <div className="launchpad-wallpaper__veil" />
        </div>
      )}
      <div className={`launchpad-track${p.libraryShown ? " show-library" : ""}`}>
        <div className="launchpad-page launchpad-inner" aria-hidden={p.libraryShown}>
          {hasCards && (
            <div className="launchpad-grid">
              {pinnedTools.map(toolCard)}
              {pinnedGames.map(gameCard)}
            </div>
          )}
        </div>
        <div className="launchpad-page library-page" aria-hidden={!p.libraryShown}>
          <div className="library-scroll">
            {!libraryDrawn ? null : p.libraryTab === "agents" ? (
              <>
                <div className="library-grid">{agentItems("ai-cli")}</div>
                <div className="library-title">{t("library.agent_tools")}</div>
                <div className="library-grid">{agentItems("utility")}</div>
              </>
            ) : !p.gamesLoading && p.games.length === 0 ? (
              <div className="library-empty" role="status">
                {p.noGamesText}
              </div>
            ) : (
              <div className="library-grid">
                {p.gamesLoading && p.games.length === 0
                  ? Array.from({ length: 6 }, (_, i) => (
                      <div key={i} className="library-item library-item--placeholder" />
                    ))
                  : p.games.map((g) =>
                      libraryItem(
                        `game:${g.name}`,
                        <GameIcon icon={g.icon} size="1em" />,
                        gameTitle(g.name, g.title),
                      ),
                    )}
              </div>
            )}
          </div>
          <div className="library-footer">
            <div className="library-counter">
              {p.pins.length}/{MAX_PINS}
            </div>
            <div className="library-tabs">
              <button
                type="button"
                className={p.libraryTab === "agents" ? "active" : ""}
                data-library-tab="agents"
                onClick={() => p.onLibraryTab("agents")}
              >
                {t("library.agents")}
              </button>
              <button
                type="button"
                className={p.libraryTab === "games" ? "active" : ""}
                data-library-tab="games"
                onClick={() => p.onLibraryTab("games")}
              >
                {t("library.games")}
              </button>
            </div>
          </div>
        </div>
      </div>
      <button
        type="button"
        className={`launchpad-mode-btn${p.modeClicked ? " instant-click" : ""}`}
        aria-label={p.libraryShown ? "Back" : "Library"}
        onClick={p.onToggleMode}
      >
        {p.libraryShown ? (
          <svg width="18" height="18" viewBox="0 0 16 16" aria-hidden="true">
            <path
              d="M10 3L5 8l5 5"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.6"
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          </svg>
        ) : (
          <svg width="18" height="18" viewBox="0 0 16 16" aria-hidden="true">
            {[3, 8, 13].flatMap((y) =>
              [3, 8, 13].map((x) => (
                <circle key={`${x}-${y}`} cx={x} cy={y} r="1.4" fill="currentColor" />
              )),
            )}
          </svg>
        )}
      </button>
    </div>
  );
}
