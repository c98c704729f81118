// The mixed page the undo benchmark and the undo test work on: 900 shapes
// (rectangles, ellipses, stars, lines and polygons) and 100 texts, half in
// Roboto and half in a user font loaded from `fontBytes` under `family`,
// built with the editor's own shape and text routines and recorded as one
// undo step. Gives the number of objects.
export async function buildMixedPage(page, { fontBytes, family, words }) {
  return page.evaluate(
    async ({ fontBytes, family, words }) => {
      const { ed, history, fonts } = window.trazalia;
      await fonts.addUserFont(new Uint8Array(fontBytes), 'usuario', `${family}.ttf`);
      const kinds = ['rect', 'ellipse', 'star', 'line', 'polygon'];
      ed.suspendHistory++;
      for (let i = 0; i < 900; i++) {
        const tool = kinds[i % kinds.length];
        const x = (i % 40) * 28 + 10, y = Math.floor(i / 40) * 14 + 10;
        ed.tool = tool;
        const shape = ed.buildShape(tool, { x, y }, { x: x + 20, y: y + 10 }, false);
        ed.nameObject(shape);
        ed.canvas.add(shape);
      }
      for (let i = 0; i < 100; i++) {
        ed.style.fontFamily = i % 2 ? family : 'Roboto';
        const at = { x: 40 + (i % 10) * 100, y: 360 + Math.floor(i / 10) * 20 };
        (await ed.addText(at, words[i % words.length])).exitEditing();
      }
      ed.style.fontFamily = 'Roboto';
      ed.canvas.discardActiveObject();
      ed.setTool('select');
      ed.suspendHistory--;
      clearTimeout(history.timer);
      history.record();
      return ed.canvas.getObjects().length;
    },
    { fontBytes, family, words },
  );
}
