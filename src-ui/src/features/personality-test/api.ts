// The personality test: its skill's files and the report it leaves behind.

import { invoke } from "../../base/bridge";

export const checkSkillInstalled = (name: string) =>
  invoke<boolean>("check_skill_installed", { name });

export const writeSkillFile = (relPath: string, bytes: number[]) =>
  invoke<null>("write_skill_file", { relPath, bytes });

export const checkLumzidReportExists = () => invoke<boolean>("check_lumzid_report_exists");

export const checkLumzidReportMtime = () => invoke<number>("check_lumzid_report_mtime");
