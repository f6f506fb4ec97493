import { launchApp, waitFor } from "./e2e/harness.mjs";
import { By, Key } from "selenium-webdriver";
import { execFileSync } from "node:child_process";
const app = await launchApp({ env: JSON.parse(process.env.EXTRA_ENV || "{}") });
const d = app.driver;
await waitFor(async () => (await d.findElements(By.css('.launchpad-card[data-tool="terminal"]'))).length > 0);
await d.findElement(By.css('.launchpad-card[data-tool="terminal"]')).click();
await new Promise(r=>setTimeout(r,2000));
const rss = () => execFileSync("bash",["-c","ps -eo rss,comm | grep -E 'WebKitWebProces|zorvik-cli|at-spi' | awk '{print $2\":\"$1}'"]).toString().trim().replace(/\n/g," ");
const input = await d.findElement(By.css('.terminal-wrapper[style*="block"] .xterm-helper-textarea'));
console.log("start", rss());
await input.sendKeys("yes 0123456789abcdefghijklmnopqrstuvwxyz", Key.ENTER);
for (let i=0;i<6;i++){ await new Promise(r=>setTimeout(r,5000)); console.log("t+"+(i+1)*5, rss()); }
await app.close();
