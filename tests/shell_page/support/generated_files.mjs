// Lets the page's modules import the files the build generates as if they lay
// beside them in dist/shell/src, as build.mjs does: an import of a file of
// src/ reads the file of that name in SHELL_PAGE_GENERATED_DIR when it is
// there. Loaded with `node --import`.
import { register } from 'node:module';

register('./generated_files_hooks.mjs', import.meta.url, {
  data: { generatedDir: process.env.SHELL_PAGE_GENERATED_DIR },
});
