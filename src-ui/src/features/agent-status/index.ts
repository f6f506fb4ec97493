export {
  AgentStatusTracker,
  AUTO_IDLE_FALLBACK,
  AUTO_IDLE_MS,
  markUserSubmitted,
  PERMISSION_INFER_MS,
  PERMISSION_INFERRED,
  startAgentStatusTracker,
  toAgentStatusEvent,
  USER_SUBMITTED,
} from "./tracker";
export type { AgentStatusEvent, AgentStatusSink, ListenFn } from "./tracker";
export { tabStatusWord } from "./statusDots";
