// The 2000 × 2000 px logo the tracing benchmarks trace: seven flat colours
// in rings and bars on white, with anti-aliased edges and lettering.

/** Run in the page (`page.evaluate(paintLogo)`): leaves the logo's canvas in `window.benchLogo`. */
export function paintLogo() {
  const c = document.createElement('canvas');
  c.width = c.height = 2000;
  const g = c.getContext('2d');
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, 2000, 2000);
  const colours = ['#c81e28', '#1e3cc8', '#141414', '#fac800', '#009646', '#78008c', '#ff7800'];
  for (let ring = 7; ring > 0; ring--) {
    g.fillStyle = colours[ring % 7];
    g.beginPath();
    g.arc(600, 1000, ring * 80, 0, 2 * Math.PI);
    g.fill();
  }
  for (let i = 0; i < 10; i++) {
    g.fillStyle = colours[i % 3];
    g.fillRect(1240, 100 + i * 180, 660, 90);
  }
  g.fillStyle = '#141414';
  g.font = 'bold 220px sans-serif';
  g.fillText('RÓTULOS', 120, 1900);
  window.benchLogo = c;
}
