// Reads an eszip bundle from standard input with Deno's own parser and prints
// every module as a JSON array of [specifier, source] pairs, in the order the
// parser lists them. Tests use it to check bundles written by our writer.
import { Parser } from "npm:@deno/eszip@0.106.0";

const bytes = new Uint8Array(await new Response(Deno.stdin.readable).arrayBuffer());
const parser = await Parser.createInstance();
const specifiers: string[] = await parser.parseBytes(bytes);
await parser.load();
const modules: [string, string][] = [];
for (const specifier of specifiers) {
  modules.push([specifier, await parser.getModuleSource(specifier)]);
}
console.log(JSON.stringify(modules));
