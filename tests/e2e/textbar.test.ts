// The text bar and the font picker as a person uses them.
import { expect, test } from '@playwright/test';
import { clickMm, openEditor } from './app';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

test('placing a text shows the bar; the picker changes the family', async ({ page }) => {
  await openEditor(page);
  await page.keyboard.press('t');
  await clickMm(page, 100, 50);
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    const ed = window.trazalia!.ed as Any;
    ed.canvas.setActiveObject(ed.canvas.getObjects()[0]);
    ed.emit('selection');
  });
  await expect(page.locator('#textbar')).toHaveClass(/show/);
  await page.locator('#textbar .font-btn').click();
  await expect(page.locator('.font-pop')).toBeVisible();
  await page.keyboard.type('lob');
  await expect(page.locator('.font-pop')).toContainText('Incluidas (libres para uso comercial)');
  await page.keyboard.press('Enter');
  await expect.poll(() => page.evaluate(() => (window.trazalia!.ed as Any).canvas.getObjects()[0].fontFamily)).toBe('Lobster');
});
