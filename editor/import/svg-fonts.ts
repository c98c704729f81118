// Font families of imported SVG texts. A drawing names its faces the way its
// author's machine knew them ("Times,serif", "Helvetica", "Arial",
// "sans-serif"); when the editor has none of them, the text would fall to
// whatever face the view picks and no longer fit its box. A face with the
// same advance widths (a metric-compatible twin such as Liberation Sans for
// Arial and Helvetica) keeps every line as long as the author drew it.

/** Names (lower case) that stand for one set of metrics, and the faces that carry those metrics, best first. */
const METRIC_TWINS: ReadonlyArray<{ names: readonly string[]; faces: readonly string[] }> = [
  {
    names: ['times', 'times new roman', 'times roman', 'tms rmn', 'timesnewroman', 'serif', 'nimbus roman', 'nimbus roman no9 l', 'liberation serif', 'tinos', 'tex gyre termes'],
    faces: ['Liberation Serif', 'Tinos', 'Times New Roman', 'Nimbus Roman', 'TeX Gyre Termes'],
  },
  {
    names: ['arial narrow', 'helvetica narrow', 'liberation sans narrow', 'nimbus sans narrow'],
    faces: ['Liberation Sans Narrow', 'Arial Narrow', 'Nimbus Sans Narrow'],
  },
  {
    names: ['helvetica', 'arial', 'arialmt', 'helvetica-regular', 'sans-serif', 'sans', 'swiss', 'nimbus sans', 'nimbus sans l', 'liberation sans', 'arimo', 'tex gyre heros'],
    faces: ['Liberation Sans', 'Arimo', 'Arial', 'Helvetica', 'Nimbus Sans', 'TeX Gyre Heros'],
  },
  {
    names: ['courier', 'courier new', 'monospace', 'liberation mono', 'cousine', 'nimbus mono', 'nimbus mono ps', 'tex gyre cursor'],
    faces: ['Liberation Mono', 'Cousine', 'Courier New', 'Nimbus Mono PS', 'TeX Gyre Cursor'],
  },
];

/** The names of a CSS font-family list, unquoted, in order. */
export function familyNames(list: string): string[] {
  const names: string[] = [];
  for (const m of list.matchAll(/\s*(?:"([^"]*)"|'([^']*)'|([^,]*))\s*(?:,|$)/g)) {
    const name = (m[1] ?? m[2] ?? m[3] ?? '').trim().replace(/\s+/g, ' ');
    if (name) names.push(name);
    if (m.index! + m[0].length >= list.length) break;
  }
  return names;
}

export interface FamilyChoice {
  /** The family the text is set in. */
  family: string;
  /** The name the drawing asked for when a metric twin stands in for it. */
  replaced?: string;
}

/**
 * The family to set a text in, given the drawing's font-family list and the
 * families the editor has (`available` gives a family's own spelling, or
 * nothing). The first name the editor has wins; a name it lacks but whose
 * metric twin it has is replaced by that twin; without either, the list is
 * kept for the view to resolve.
 */
export function chooseFamily(list: string, available: (name: string) => string | undefined): FamilyChoice {
  const names = familyNames(list);
  for (const name of names) {
    const own = available(name);
    if (own) return { family: own };
    const key = name.toLowerCase();
    const twins = METRIC_TWINS.find((t) => t.names.includes(key));
    if (!twins) continue;
    for (const face of twins.faces) {
      const have = available(face);
      if (have) return { family: have, replaced: name };
    }
  }
  return { family: names[0] ?? list };
}
