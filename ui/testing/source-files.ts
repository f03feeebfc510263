// The interface's own source files read from disk, for tests that check the
// sources themselves (the test runner leaves CSS imports empty). The runner's
// working directory is the interface's folder.

interface Dirent {
  name: string;
  isDirectory(): boolean;
}
interface NodeFs {
  readdirSync(path: string, options: { withFileTypes: true }): Dirent[];
  readFileSync(path: string, encoding: 'utf8'): string;
}

const SKIPPED = new Set(['node_modules', 'dist']);

/** Every file whose name passes `wanted`, keyed by its path from the interface's folder ("./x/y.css"). */
export async function readSources(wanted: (name: string) => boolean): Promise<Record<string, string>> {
  const fs = (await import(/* @vite-ignore */ ['node', 'fs'].join(':'))) as NodeFs;
  const root = (globalThis as unknown as { process: { cwd(): string } }).process.cwd();
  const out: Record<string, string> = {};
  const walk = (dir: string, prefix: string) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) {
        if (!SKIPPED.has(entry.name) && !entry.name.startsWith('.')) {
          walk(`${dir}/${entry.name}`, `${prefix}${entry.name}/`);
        }
      } else if (wanted(entry.name)) {
        out[`${prefix}${entry.name}`] = fs.readFileSync(`${dir}/${entry.name}`, 'utf8');
      }
    }
  };
  walk(root, './');
  return out;
}
