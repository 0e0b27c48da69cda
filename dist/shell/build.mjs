// Builds the shell page into four files with content-hashed names:
//   index.html, assets/index-<hash>.js (entry), assets/main-<hash>.css,
//   assets/main-<hash>.js (the screen, the page library and the runtime),
// and manifest.json, which lists them with their kind and records the
// SHA-256 digests of the two scripts for a content security policy.
//
// The main script joins the ES modules of src/ starting at src/main.js: each
// module becomes a function scope, evaluated after the modules it imports.
// Modules keep to: `import { a, b as c } from './x.js';`,
// `import x from './x.json' with { type: 'json' };` and exported
// declarations (`export function`, `export const`, ...).
//
// Files the build writes from the host (the list of query commands) stand in
// a folder of generated files, never in src/: a module of src/ imports one as
// if it lay beside it, and the file of that name in the generated folder is read.
//
// Usage: node build.mjs <output folder> <generated folder>
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const sourceDir = join(here, 'src');
const styleSheets = ['spinner.css', 'shell.css'];

const IMPORT_JS = /^import\s*\{([^}]*)\}\s*from\s*'(\.\/[\w.-]+\.js)';?\s*$/;
const IMPORT_JSON = /^import\s+([\w$]+)\s+from\s*'(\.\/[\w.-]+\.json)'\s+with\s*\{\s*type:\s*'json'\s*\};?\s*$/;
const EXPORT_DECLARATION = /^export\s+((?:async\s+)?function\*?|const|let|class)\s+([\w$]+)/;

function fail(message) {
  throw new Error(`shell page build: ${message}`);
}

// The file an import names: a generated file beside the sources, or a source.
function importedFile(file, specifier, generatedDir) {
  const source = resolve(dirname(file), specifier);
  const generated = join(generatedDir, basename(source));
  return dirname(source) === sourceDir && existsSync(generated) ? generated : source;
}

function scopeName(file) {
  return `module_${basename(file).replace(/\W/g, '_')}`;
}

// Joins import statements that span several lines.
function statements(source) {
  return source.replace(/^import\s*\{[^}]*\}/gm, (text) => text.replace(/\s*\n\s*/g, ' ')).split('\n');
}

function compileModule(file, generatedDir, order, visiting) {
  if (order.has(file)) return;
  if (visiting.has(file)) fail(`import cycle through ${basename(file)}`);
  visiting.add(file);
  const body = [];
  const exported = [];
  for (const line of statements(readFileSync(file, 'utf8'))) {
    let match;
    if ((match = IMPORT_JS.exec(line))) {
      const target = importedFile(file, match[2], generatedDir);
      compileModule(target, generatedDir, order, visiting);
      body.push(`const { ${match[1].trim().replace(/\s+as\s+/g, ': ')} } = ${scopeName(target)};`);
    } else if ((match = IMPORT_JSON.exec(line))) {
      const data = JSON.parse(readFileSync(importedFile(file, match[2], generatedDir), 'utf8'));
      body.push(`const ${match[1]} = ${JSON.stringify(data)};`);
    } else if (line.startsWith('import')) {
      fail(`unsupported import in ${basename(file)}: ${line}`);
    } else if ((match = EXPORT_DECLARATION.exec(line))) {
      exported.push(match[2]);
      body.push(line.slice('export '.length));
    } else if (line.startsWith('export')) {
      fail(`unsupported export in ${basename(file)}: ${line}`);
    } else {
      body.push(line);
    }
  }
  visiting.delete(file);
  const name = scopeName(file);
  order.set(file, `// ${basename(file)}\nconst ${name} = (() => {\n${body.join('\n')}\nreturn { ${exported.join(', ')} };\n})();\n`);
}

export function bundle(entryFile, generatedDir) {
  const order = new Map();
  compileModule(entryFile, generatedDir, order, new Set());
  return [...order.values()].join('\n');
}

function digest(content, encoding) {
  return createHash('sha256').update(content).digest(encoding);
}

function hashedName(prefix, extension, content) {
  return `${prefix}-${digest(content, 'base64url').slice(0, 8)}.${extension}`;
}

function substitute(template, values) {
  let text = template;
  for (const [placeholder, value] of Object.entries(values)) {
    if (!text.includes(placeholder)) fail(`${placeholder} is missing`);
    text = text.replaceAll(placeholder, value);
  }
  return text;
}

export function buildPage(generatedDir) {
  const mainScript = bundle(join(sourceDir, 'main.js'), generatedDir);
  const mainStyle = styleSheets.map((name) => readFileSync(join(sourceDir, name), 'utf8')).join('\n');
  const mainScriptPath = `/assets/${hashedName('main', 'js', mainScript)}`;
  const mainStylePath = `/assets/${hashedName('main', 'css', mainStyle)}`;
  const entryScript = substitute(readFileSync(join(sourceDir, 'entry.js'), 'utf8'), {
    __MAIN_SCRIPT__: mainScriptPath,
    __MAIN_STYLE__: mainStylePath,
  });
  const entryScriptPath = `/assets/${hashedName('index', 'js', entryScript)}`;
  const page = substitute(readFileSync(join(here, 'index.html'), 'utf8'), { __ENTRY_SCRIPT__: entryScriptPath });
  return [
    { key: '/index.html', kind: 'page', content: page },
    { key: entryScriptPath, kind: 'script', content: entryScript },
    { key: mainStylePath, kind: 'style', content: mainStyle },
    { key: mainScriptPath, kind: 'script', content: mainScript },
  ];
}

function writePage(outputDir, generatedDir) {
  const files = buildPage(generatedDir);
  rmSync(outputDir, { recursive: true, force: true });
  for (const file of files) {
    const target = join(outputDir, file.key);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, file.content);
  }
  const manifest = {
    files: files.map(({ key, kind }) => ({ key, kind, file: key.slice(1) })),
    scriptDigests: files.filter((file) => file.kind === 'script')
      .map((file) => `'sha256-${digest(file.content, 'base64')}'`),
  };
  writeFileSync(join(outputDir, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (process.argv.length !== 4) fail('usage: node build.mjs <output folder> <generated folder>');
  writePage(resolve(process.argv[2]), resolve(process.argv[3]));
}
