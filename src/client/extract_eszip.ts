// Reads an eszip bundle on standard input and prints its source files as one
// line of JSON: [{"name": ..., "content": ...}, ...]. Diagnostics go to
// standard error only; any failure ends the run with status 1.
//
// The parser package is pinned to one exact version so that what runs is
// always the code that was cached and reviewed, never whatever is newest.
import { Parser } from "npm:@deno/eszip@0.106.0";
import { posix } from "node:path";

const VERSION_SPECIFIER = "---ZARBEL-ESZIP-VERSION-ESZIP---";
const READ_SIZE = 1 << 20;
const WRITE_SIZE = 1 << 20;
const MAX_INPUT = 2 ** 32;
const SKIPPED_PREFIXES = ["---", "npm:", "static:", "vfs:", "https:", "jsr:"];

interface ExtractedFile {
  name: string;
  content: string;
}

let pendingParser: Promise<Parser> | null = null;

// Starts making the parser, once per run. Its WebAssembly is then compiled
// while the bundle is still coming in, rather than after its last byte.
function startParser(): Promise<Parser> {
  if (pendingParser === null) {
    // The async wrapper turns even a synchronous throw into a rejection,
    // which getParser reports; until it is awaited there, it does not count
    // as unhandled.
    pendingParser = (async () => await Parser.createInstance())();
    pendingParser.catch(() => {});
  }
  return pendingParser;
}

async function getParser(): Promise<Parser> {
  let parser: Parser | undefined;
  try {
    parser = await startParser();
  } catch (error) {
    console.error("Failed to create parser instance:", error);
    pendingParser = null;
    throw error;
  }
  if (!parser) throw new Error("Failed to initialize parser");
  return parser;
}

async function readStdin(): Promise<Uint8Array> {
  // Each read, of up to a megabyte, goes into one reused buffer and is then
  // appended to a growing one, whose address space is reserved ahead and
  // backed only as it grows: each byte of the bundle lands in fresh memory
  // once, with no chunks to join at the end (fresh memory is most of what
  // reading a large bundle costs). Those pages are taken between reads,
  // not inside them, so that the process feeding the pipe can refill it
  // meanwhile.
  const storage = new ArrayBuffer(0, { maxByteLength: MAX_INPUT });
  const buffer = new Uint8Array(READ_SIZE);
  let total = 0;
  for (;;) {
    const n = await Deno.stdin.read(buffer);
    if (n === null) break;
    if (total + n > MAX_INPUT) throw new Error(`standard input exceeds ${MAX_INPUT} bytes`);
    storage.resize(total + n);
    new Uint8Array(storage, total, n).set(buffer.subarray(0, n));
    total += n;
  }
  return new Uint8Array(storage);
}

// The layout version the bundle declares. A bundle without the marker module
// is a valid bundle of the oldest layout; the package reports the missing
// module as an error, which must not fail the extraction.
async function layoutVersion(parser: Parser): Promise<number> {
  let text: string | undefined;
  try {
    text = await parser.getModuleSource(VERSION_SPECIFIER);
  } catch {
    return 0;
  }
  const version = Number.parseInt(String(text ?? ""), 10);
  return Number.isNaN(version) ? 0 : version;
}

function fileName(specifier: string): string {
  try {
    return new URL(specifier).pathname;
  } catch {
    console.error("Failed to parse URL:", specifier);
  }
  const name = posix.basename(specifier);
  if (name === "") throw new Error(`no file name in specifier ${specifier}`);
  return name;
}

async function parseEszip(bytes: Uint8Array): Promise<ExtractedFile[]> {
  try {
    const parser = await getParser();
    let specifiers: string[];
    try {
      specifiers = await parser.parseBytes(bytes);
    } catch (error) {
      console.error("Error parsing bytes:", error);
      pendingParser = null;
      throw error;
    }
    try {
      await parser.load();
    } catch (error) {
      console.error("Error loading parser:", error);
      pendingParser = null;
      throw error;
    }
    const newerLayout = (await layoutVersion(parser)) >= 2;

    const files: ExtractedFile[] = [];
    for (const specifier of specifiers) {
      if (SKIPPED_PREFIXES.some((prefix) => specifier.startsWith(prefix))) continue;
      try {
        const source = await parser.getModuleSource(specifier);
        const located = newerLayout && !specifier.startsWith("file://")
          ? "file://" + specifier
          : specifier;
        files.push({ name: fileName(located), content: String(source) });
      } catch (error) {
        console.error("Error processing specifier:", specifier, error);
      }
    }
    return files;
  } catch (error) {
    console.error("Error in parseEszip:", error);
    throw error;
  }
}

async function writeAll(bytes: Uint8Array): Promise<void> {
  let written = 0;
  while (written < bytes.length) {
    written += await Deno.stdout.write(bytes.subarray(written));
  }
}

// Writes the files as one line of compact JSON, the same bytes that
// JSON.stringify(files) and a line break would make. The text is encoded
// into two buffers of a megabyte that take turns: one is written while the
// other fills. The reader gets the first files while the rest are still
// being made, and the encoded bytes never land in fresh memory, which
// costs more than encoding them (a fresh array per piece made writing
// twice as slow).
async function writeFiles(files: ExtractedFile[]): Promise<void> {
  const encoder = new TextEncoder();
  const buffers = [new Uint8Array(WRITE_SIZE), new Uint8Array(WRITE_SIZE)];
  let current = 0;
  let used = 0;
  let writing: Promise<void> = Promise.resolve();
  const flush = async () => {
    await writing;
    writing = writeAll(buffers[current].subarray(0, used));
    current ^= 1;
    used = 0;
  };
  // encodeInto stops before a character that does not fit whole; the rest
  // goes into the other buffer.
  const put = async (text: string) => {
    for (;;) {
      const { read, written } = encoder.encodeInto(text, buffers[current].subarray(used));
      used += written;
      if (read === text.length) return;
      text = text.slice(read);
      await flush();
    }
  };
  await put("[");
  for (let i = 0; i < files.length; i++) {
    if (i > 0) await put(",");
    await put(JSON.stringify(files[i]));
  }
  await put("]\n");
  await flush();
  await writing;
}

function fatal(error: unknown): never {
  console.error("Fatal error:", error);
  Deno.exit(1);
}

async function main(): Promise<void> {
  startParser();
  await writeFiles(await parseEszip(await readStdin()));
}

if (import.meta.main) {
  // Whatever escapes (a rejected promise the parser leaves behind, an error
  // thrown from a callback) still ends the run the documented way.
  globalThis.addEventListener("error", (event) => {
    event.preventDefault();
    fatal(event.error);
  });
  globalThis.addEventListener("unhandledrejection", (event) => {
    event.preventDefault();
    fatal(event.reason);
  });
  main().catch(fatal);
}
