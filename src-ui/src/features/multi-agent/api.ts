// Multi-agent mode for a workspace and the window-wide agent endpoint.

import { invoke } from "../../base/bridge";

export const enableMultiAgentMode = (workspace: string, tools: string[]) =>
  invoke<unknown>("enable_multi_agent_mode", { workspace, tools });

export const disableMultiAgentMode = (workspace: string) =>
  invoke<unknown>("disable_multi_agent_mode", { workspace });

/** One started MCP endpoint. */
export interface McpEndpoint {
  url: string;
  port: number;
  pid: number;
  started_at: number;
}

/** What registering the endpoint in OpenClaw's configuration came to. */
export interface RegistrationOutcome {
  tool: string;
  message: string;
  config_path: string | null;
  changed: boolean;
}

export interface HyperAgentStatus {
  endpoint: McpEndpoint;
  registration?: RegistrationOutcome | null;
}

export const startHyperAgentServer = () => invoke<HyperAgentStatus>("start_hyper_agent_server");

export const getHyperAgentEndpoint = () => invoke<McpEndpoint | null>("get_hyper_agent_endpoint");
