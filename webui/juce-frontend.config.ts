import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The import name the page uses for JUCE's front-end bridge library. */
export const JUCE_FRONTEND_MODULE = 'juce-framework-frontend';

const MODULE_IN_TREE = path.join('modules', 'juce_gui_extra', 'native', 'javascript', 'index.js');

/**
 * Finds JUCE's front-end script module in the JUCE tree the native build uses, so the page and
 * the plug-in always speak the same bridge version. JUCE_DIR wins; otherwise the tree that
 * setup recorded in ../.juce-dir.
 */
export function resolveJuceFrontend(): { juceDir: string; entry: string } {
  const fromEnv = process.env.JUCE_DIR?.trim();
  const marker = path.resolve(here, '..', '.juce-dir');
  let juceDir = fromEnv;
  if (!juceDir && fs.existsSync(marker)) juceDir = fs.readFileSync(marker, 'utf8').trim();

  if (!juceDir) {
    throw new Error(
      `[webui] Cannot find JUCE: set JUCE_DIR to a JUCE 8 tree, or run the project's setup ` +
        `so that ${marker} names one.`,
    );
  }
  const entry = path.resolve(juceDir, MODULE_IN_TREE);
  if (!fs.existsSync(entry)) {
    throw new Error(
      `[webui] JUCE's front-end module is missing: ${entry} does not exist ` +
        `(JUCE dir from ${fromEnv ? 'JUCE_DIR' : marker}: ${juceDir}).`,
    );
  }
  return { juceDir: path.resolve(juceDir), entry };
}
