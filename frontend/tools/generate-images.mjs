// Draws the page's own images (edition logos, the brand tile at 512 px and
// the two stadium pictures) in headless Chromium and writes them under
// public/assets. The outputs are committed; run again after changing a
// drawing:  node tools/generate-images.mjs
import { chromium } from 'playwright-core';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'assets');
// Debian's headless shell (chromium-headless-shell), as in the browser tests.
const executablePath = process.env.CHROMIUM ?? '/usr/lib/chromium/chromium-headless-shell';

// Each drawing runs in the page and answers a data: URL.
const drawings = {
  logo: ({ text, width, height, colour }) => {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d');
    g.fillStyle = colour;
    g.font = `italic 900 ${Math.round(height * 0.78)}px Arial, sans-serif`;
    g.textBaseline = 'middle';
    g.textAlign = 'center';
    g.transform(1, 0, -0.12, 1, height * 0.06, 0);
    g.fillText(text, width / 2, height * 0.54, width * 0.96);
    return c.toDataURL('image/png');
  },
  brand: ({ size, svg }) =>
    new Promise((resolve) => {
      const img = new Image();
      img.onload = () => {
        const c = document.createElement('canvas');
        c.width = size;
        c.height = size;
        c.getContext('2d').drawImage(img, 0, 0, size, size);
        resolve(c.toDataURL('image/png'));
      };
      img.src = 'data:image/svg+xml;base64,' + btoa(svg);
    }),
  stadium: ({ width, height, ballX }) => {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 0, height);
    sky.addColorStop(0, '#030814');
    sky.addColorStop(0.55, '#0a1f4a');
    sky.addColorStop(1, '#04101f');
    g.fillStyle = sky;
    g.fillRect(0, 0, width, height);
    // Stands and floodlights.
    for (let i = 0; i < 6; i++) {
      const x = width * (0.1 + i * 0.16);
      const glow = g.createRadialGradient(x, height * 0.12, 0, x, height * 0.12, height * 0.35);
      glow.addColorStop(0, 'rgba(220,235,255,0.95)');
      glow.addColorStop(0.08, 'rgba(140,180,255,0.45)');
      glow.addColorStop(1, 'rgba(20,60,140,0)');
      g.fillStyle = glow;
      g.fillRect(0, 0, width, height);
    }
    g.fillStyle = '#061633';
    g.beginPath();
    g.moveTo(0, height * 0.5);
    g.quadraticCurveTo(width / 2, height * 0.36, width, height * 0.5);
    g.lineTo(width, height * 0.62);
    g.lineTo(0, height * 0.62);
    g.fill();
    // Pitch with its centre line and circle.
    const pitch = g.createLinearGradient(0, height * 0.6, 0, height);
    pitch.addColorStop(0, '#0b3a2c');
    pitch.addColorStop(1, '#041a14');
    g.fillStyle = pitch;
    g.fillRect(0, height * 0.6, width, height * 0.4);
    g.strokeStyle = 'rgba(190,230,255,0.35)';
    g.lineWidth = Math.max(2, height / 300);
    g.beginPath();
    g.ellipse(ballX, height * 0.8, width * 0.16, height * 0.07, 0, 0, Math.PI * 2);
    g.stroke();
    // The ball, ringed by blue and green light.
    const r = height * 0.085;
    const ring = g.createRadialGradient(ballX, height * 0.74, r * 0.8, ballX, height * 0.74, r * 2.6);
    ring.addColorStop(0, 'rgba(30,155,240,0.7)');
    ring.addColorStop(0.5, 'rgba(31,203,99,0.35)');
    ring.addColorStop(1, 'rgba(31,203,99,0)');
    g.fillStyle = ring;
    g.fillRect(0, 0, width, height);
    const ball = g.createRadialGradient(ballX - r * 0.35, height * 0.74 - r * 0.4, r * 0.1, ballX, height * 0.74, r);
    ball.addColorStop(0, '#9aa6b8');
    ball.addColorStop(0.45, '#3a4352');
    ball.addColorStop(1, '#0c1018');
    g.fillStyle = ball;
    g.beginPath();
    g.arc(ballX, height * 0.74, r, 0, Math.PI * 2);
    g.fill();
    return c.toDataURL('image/webp', 0.86);
  },
};

function save(relative, dataUrl) {
  const file = join(root, relative);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, Buffer.from(dataUrl.split(',')[1], 'base64'));
  console.log('wrote', relative);
}

const browser = await chromium.launch({
  executablePath,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage();
  const run = (name, args) => page.evaluate(({ source, args }) => eval(source)(args), { source: `(${drawings[name]})`, args });
  const logos = [
    ['zaro24.png', 'ZARO 24', 150, 40, '#ffffff'],
    ['zaro25.png', 'ZARO 25', 154, 41, '#ffffff'],
    ['zaro26.png', 'ZARO 26', 150, 40, '#ffffff'],
    ['zaro27.png', 'ZARO 27', 311, 80, '#ffffff'],
  ];
  for (const [file, text, width, height, colour] of logos)
    save(`game-versions/${file}`, await run('logo', { text, width, height, colour }));
  const svg = readFileSync(join(root, 'brand', 'korv.svg'), 'utf8');
  save('brand/korvane.png', await run('brand', { size: 512, svg }));
  save('mods/launcher-stadium-hero.webp', await run('stadium', { width: 1920, height: 800, ballX: 1920 * 0.62 }));
  save('mods/vantrel-v5-cover.webp', await run('stadium', { width: 768, height: 768, ballX: 384 }));
} finally {
  await browser.close();
}
