// Multi-agent mode for a workspace and the window-wide agent endpoint.

import { invoke } from "../../app/bridge";

export const enableMultiAgentMode = (workspace: string, tools: string[]) =>
  invoke<unknown>("enable_multi_agent_mode", { workspace, tools });

export const disableMultiAgentMode = (workspace: string) =>
  invoke<unknown>("disable_multi_agent_mode", { workspace });

export const startHyperAgentServer = () => invoke<unknown>("start_hyper_agent_server");

export const getHyperAgentEndpoint = () => invoke<unknown>("get_hyper_agent_endpoint");
