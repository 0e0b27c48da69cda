// The resolve hook that generated_files.mjs registers.
import { existsSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const sourceDir = fileURLToPath(new URL('../../../dist/shell/src', import.meta.url));
let generatedDir;

export function initialize(data) {
  generatedDir = data.generatedDir;
  if (!generatedDir) throw new Error('SHELL_PAGE_GENERATED_DIR names no folder');
}

// Checked before the default resolution, which fails on a file that is not there.
export async function resolve(specifier, context, nextResolve) {
  if (!specifier.startsWith('./') || !context.parentURL?.startsWith('file:')) return nextResolve(specifier, context);
  const file = fileURLToPath(new URL(specifier, context.parentURL));
  const generated = join(generatedDir, basename(file));
  if (dirname(file) !== sourceDir || !existsSync(generated)) return nextResolve(specifier, context);
  return nextResolve(pathToFileURL(generated).href, context);
}
