// Builds the console into dist/: the API's types from api/openapi.yaml, a type check of the
// sources against them (a route or field the console uses that the description drops fails
// here), then one script and one style sheet, named by a hash of their content, and index.html.
//
//   node build.mjs

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import openapiTS, { astToString } from "openapi-typescript";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.join(here, "dist");
const generated = path.join(here, "src", "generated", "api.ts");

async function generateTypes() {
  const description = new URL("../api/openapi.yaml", import.meta.url);
  const ast = await openapiTS(description);
  fs.mkdirSync(path.dirname(generated), { recursive: true });
  fs.writeFileSync(generated, "// Generated from api/openapi.yaml by build.mjs; not checked in.\n" + astToString(ast));
}

function typeCheck() {
  const tsc = path.join(here, "node_modules", "typescript", "bin", "tsc");
  try {
    execFileSync(process.execPath, [tsc, "--project", here], { stdio: "inherit" });
  } catch {
    console.error("the console does not type-check against api/openapi.yaml (above)");
    process.exit(1);
  }
}

async function bundle() {
  fs.rmSync(dist, { recursive: true, force: true });
  const result = await esbuild.build({
    entryPoints: { app: path.join(here, "src", "main.tsx") },
    bundle: true,
    minify: true,
    format: "esm",
    target: "es2022",
    jsx: "automatic",
    jsxImportSource: "preact",
    outdir: dist,
    entryNames: "assets/[name]-[hash]",
    assetNames: "assets/[name]-[hash]",
    metafile: true,
    logLevel: "warning",
  });
  return Object.keys(result.metafile.outputs).map((file) => "/ui/" + path.relative(dist, file));
}

function writeIndex(outputs) {
  const script = outputs.find((file) => file.endsWith(".js"));
  const style = outputs.find((file) => file.endsWith(".css"));
  // No inline script or style: the server's Content-Security-Policy would refuse them.
  const html = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>zarn</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="${style}">
<script type="module" src="${script}"></script>
</head>
<body>
<div id="app"></div>
<noscript>The zarn console needs JavaScript.</noscript>
</body>
</html>
`;
  fs.writeFileSync(path.join(dist, "index.html"), html);
}

const started = Date.now();
await generateTypes();
typeCheck();
writeIndex(await bundle());
console.log(`console built into ${dist} in ${Date.now() - started} ms`);
