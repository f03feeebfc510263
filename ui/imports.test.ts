// How the interface's modules import each other. Modules that import each
// other, even only for a type, cannot be read or moved one at a time, and a
// circle of value imports leaves one side undefined while the other starts: no
// module reaches itself through its static imports. And a module the program
// never reaches is a test's fixture, named as one, so nobody takes it for
// product code.
import { describe, expect, it } from 'vitest';
import { readSources } from './testing/source-files';

const SCRIPT = /\.(ts|tsx)$/;
const TEST = /\.test\.tsx?$/;
/** Where the program starts. */
const ENTRY = './main.tsx';
/** Build and test-runner settings, read by the tools rather than imported. */
const TOOL_FILES = new Set(['./vite.config.ts', './vitest.config.ts']);
/** A path that says it serves tests (or a benchmark): a word of it is one of these. */
const FIXTURE_WORD = /(^|[/.-])(test|testing|fakes?|bench)([/.-]|$)/;
const EXTENSIONS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

/** The relative specifiers of a module's static imports and re-exports, type-only ones included. */
function importedSpecifiers(text: string): string[] {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
  const found: string[] = [];
  for (const match of code.matchAll(/^\s*(?:import|export)\b[^'";]*?\bfrom\s*['"](\.[^'"]*)['"]/gm)) found.push(match[1]!);
  for (const match of code.matchAll(/^\s*import\s*['"](\.[^'"]*)['"]/gm)) found.push(match[1]!);
  return found;
}

function resolve(from: string, specifier: string, files: ReadonlySet<string>): string | null {
  const parts = from.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  const path = parts.join('/');
  return EXTENSIONS.map((ending) => path + ending).find((candidate) => files.has(candidate)) ?? null;
}

/** Every circle of the graph, each once, as the modules along it. */
function importCircles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  // Tarjan's strongly connected components: a component of more than one module (or a module
  // importing itself) holds a circle.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  let next = 0;
  const visit = (node: string) => {
    index.set(node, next);
    low.set(node, next);
    next += 1;
    stack.push(node);
    onStack.add(node);
    for (const target of graph.get(node) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(node, Math.min(low.get(node)!, low.get(target)!));
      } else if (onStack.has(target)) {
        low.set(node, Math.min(low.get(node)!, index.get(target)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const component: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      component.push(member);
    } while (member !== node);
    if (component.length > 1 || graph.get(node)?.includes(node)) circles.push(component.sort());
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return circles;
}

/** Each module with the modules of the interface it imports (styles and assets left out). */
function importGraph(sources: Readonly<Record<string, string>>): Map<string, string[]> {
  const files = new Set(Object.keys(sources));
  return new Map(
    Object.entries(sources).map(([file, text]) => [
      file,
      importedSpecifiers(text)
        .map((specifier) => resolve(file, specifier, files))
        .filter((target): target is string => target !== null),
    ]),
  );
}

/** The modules that `start` imports, directly or through others, itself included. */
function reachedFrom(start: string, graph: ReadonlyMap<string, readonly string[]>): Set<string> {
  const reached = new Set<string>();
  const waiting = [start];
  for (let module = waiting.pop(); module !== undefined; module = waiting.pop()) {
    if (reached.has(module)) continue;
    reached.add(module);
    waiting.push(...(graph.get(module) ?? []));
  }
  return reached;
}

/** The modules neither the program nor the tools use that are not named as fixtures. */
function unnamedFixtures(graph: ReadonlyMap<string, readonly string[]>): string[] {
  const program = reachedFrom(ENTRY, graph);
  return [...graph.keys()]
    .filter((file) => !program.has(file) && !TEST.test(file) && !TOOL_FILES.has(file) && !FIXTURE_WORD.test(file))
    .sort();
}

async function interfaceGraph(): Promise<Map<string, string[]>> {
  const graph = importGraph(await readSources((name) => SCRIPT.test(name) && !name.endsWith('.d.ts')));
  expect(graph.size).toBeGreaterThan(100);
  expect([...graph.values()].flat().length).toBeGreaterThan(graph.size);
  return graph;
}

describe('import circles', () => {
  it.each<[string, Record<string, string>, string[][]]>([
    [
      'a value one way, a type the other',
      { './a.ts': "import { b } from './b';", './b.ts': "import type { A } from './a';" },
      [['./a.ts', './b.ts']],
    ],
    [
      'through an index, a re-export and lines of names',
      { './a.ts': "export {\n  b,\n  c,\n} from './dir';", './dir/index.ts': "import { type A } from '../a';" },
      [['./a.ts', './dir/index.ts']],
    ],
    [
      'three modules and a side-effect import',
      { './a.tsx': "import './b';", './b.ts': "export * from './c';", './c.ts': "import { a } from './a';" },
      [['./a.tsx', './b.ts', './c.ts']],
    ],
    ['one way only', { './a.ts': "import { b } from './b';\nimport './a.css';", './b.ts': 'export const b = 1;' }, []],
    ['a commented-out import', { './a.ts': "// import { b } from './b';", './b.ts': "import { a } from './a';" }, []],
  ])('are found: %s', (_case, sources, circles) => {
    expect(importCircles(importGraph(sources))).toEqual(circles);
  });

  it('there are none among the interface modules', async () => {
    expect(importCircles(await interfaceGraph())).toEqual([]);
  });
});

describe('test fixtures', () => {
  it('are told from product modules by what the program reaches and by name', () => {
    const graph = importGraph({
      './main.tsx': "import { a } from './sounds/player';",
      './sounds/player.ts': "import type { B } from './synth';",
      './sounds/synth.ts': '',
      './sounds/player.test.ts': "import { s } from './snapshots';\nimport { t } from './test-snapshots';",
      './sounds/snapshots.ts': "import { b } from './synth';",
      './sounds/test-snapshots.ts': '',
      './voice/fakes.ts': '',
      './testing/store.tsx': '',
      './codec/decode.bench.ts': '',
      './vite.config.ts': '',
    });
    expect(unnamedFixtures(graph)).toEqual(['./sounds/snapshots.ts']);
  });

  it('that sit among the interface modules are named as fixtures', async () => {
    expect(unnamedFixtures(await interfaceGraph())).toEqual([]);
  });
});
