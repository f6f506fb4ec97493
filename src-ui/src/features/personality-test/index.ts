// What the launchpad uses of the personality test: its skill's state and
// sync, and the two-stage flow with the files it writes and reads.

export { checkLumzidReportMtime, writeSkillFile } from "./api";
export { startTestFlow } from "./flow";
export { lumzidSkillState, startSkillSyncOnce, type SkillState } from "./skillSync";
