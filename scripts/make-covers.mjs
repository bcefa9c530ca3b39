#!/usr/bin/env node
// Paints the seeded posts' cover pictures (public/images/{morning,lake,hills,forest}.jpg) on a
// canvas in headless Chromium and saves them as JPEG. The pictures are drawn here from gradients
// and shapes, with a fixed random seed, so running it again gives the same scenes.
// Usage: node scripts/make-covers.mjs [output directory]   (CHROMIUM_EXECUTABLE overrides the browser)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = process.argv[2] || join(root, 'public/images');
const chromium = process.env.CHROMIUM_EXECUTABLE || '/usr/bin/chromium';
const width = 960;
const height = 540;

// Runs in the page: draws one scene by name and answers its JPEG as a data URL.
function paint(scene, width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const c = canvas.getContext('2d');
  let seed = 20261128;
  const random = () => {
    seed = (seed * 1664525 + 1013904223) % 4294967296;
    return seed / 4294967296;
  };
  const vertical = (stops, top = 0, bottom = height) => {
    const gradient = c.createLinearGradient(0, top, 0, bottom);
    stops.forEach(([at, colour]) => gradient.addColorStop(at, colour));
    return gradient;
  };
  // A ridge line across the picture: a sum of slow waves around `base`.
  const ridge = (base, amplitude, waves, fill, phase = 0) => {
    c.beginPath();
    c.moveTo(0, height);
    for (let x = 0; x <= width; x += 4) {
      let y = base;
      waves.forEach(([length, share], index) => {
        y += Math.sin((x / length) * Math.PI * 2 + phase + index * 1.7) * amplitude * share;
      });
      c.lineTo(x, y);
    }
    c.lineTo(width, height);
    c.closePath();
    c.fillStyle = fill;
    c.fill();
  };
  const glow = (x, y, radius, inner, outer) => {
    const gradient = c.createRadialGradient(x, y, 0, x, y, radius);
    gradient.addColorStop(0, inner);
    gradient.addColorStop(1, outer);
    c.fillStyle = gradient;
    c.fillRect(0, 0, width, height);
  };

  if (scene === 'morning') {
    c.fillStyle = vertical([[0, '#6f8fb8'], [0.45, '#e9b9a0'], [0.7, '#f6d6a2'], [1, '#f3e2c0']]);
    c.fillRect(0, 0, width, height);
    glow(620, 330, 360, 'rgba(255, 236, 190, 0.85)', 'rgba(255, 236, 190, 0)');
    c.fillStyle = '#fff3d6';
    c.beginPath();
    c.arc(620, 330, 46, 0, Math.PI * 2);
    c.fill();
    for (let i = 0; i < 6; ++i) {
      c.fillStyle = `rgba(255, 248, 235, ${0.25 + random() * 0.25})`;
      const y = 90 + random() * 150;
      const x = random() * width;
      c.beginPath();
      c.ellipse(x, y, 90 + random() * 120, 10 + random() * 8, 0, 0, Math.PI * 2);
      c.fill();
    }
    ridge(370, 26, [[520, 1], [210, 0.4]], '#b88a7a', 0.4);
    ridge(410, 22, [[430, 1], [160, 0.5]], '#8c6a66', 2.1);
    ridge(455, 18, [[610, 1], [230, 0.4]], '#5b4a52', 4.0);
    ridge(505, 10, [[700, 1], [150, 0.3]], '#3a3140', 1.2);
  } else if (scene === 'lake') {
    const horizon = 300;
    c.fillStyle = vertical([[0, '#8fb3cf'], [1, '#dfe9ee']], 0, horizon);
    c.fillRect(0, 0, width, horizon);
    ridge(215, 38, [[380, 1], [140, 0.45]], '#8aa0ad', 0.8);
    ridge(250, 26, [[520, 1], [190, 0.5]], '#5f7d84', 2.6);
    c.fillStyle = '#3f5f5c';
    c.fillRect(0, horizon - 14, width, 14);
    c.fillStyle = vertical([[0, '#7e9fae'], [0.5, '#58808c'], [1, '#2f5661']], horizon, height);
    c.fillRect(0, horizon, width, height - horizon);
    for (let i = 0; i < 70; ++i) {
      const y = horizon + 8 + Math.pow(random(), 1.4) * (height - horizon - 8);
      const x = random() * width;
      const length = 20 + random() * 120 * ((y - horizon) / (height - horizon) + 0.3);
      c.strokeStyle = `rgba(230, 240, 244, ${0.15 + random() * 0.3})`;
      c.lineWidth = 1 + ((y - horizon) / (height - horizon)) * 2;
      c.beginPath();
      c.moveTo(x, y);
      c.lineTo(x + length, y);
      c.stroke();
    }
    c.fillStyle = '#2c3b35';
    c.beginPath();
    c.moveTo(0, height);
    c.lineTo(0, 430);
    c.quadraticCurveTo(160, 455, 260, height);
    c.closePath();
    c.fill();
    for (let i = 0; i < 18; ++i) {
      const x = 10 + random() * 200;
      const top = 380 + random() * 60;
      c.strokeStyle = '#3d5244';
      c.lineWidth = 2;
      c.beginPath();
      c.moveTo(x, height);
      c.quadraticCurveTo(x + 6, (top + height) / 2, x + 4 + random() * 12, top);
      c.stroke();
    }
  } else if (scene === 'hills') {
    c.fillStyle = vertical([[0, '#a9c6d9'], [0.6, '#efe3c8'], [1, '#f2d9a8']], 0, 300);
    c.fillRect(0, 0, width, height);
    ridge(230, 30, [[600, 1], [260, 0.4]], '#9bb08a', 1.0);
    ridge(290, 34, [[480, 1], [200, 0.5]], '#7d9a62', 3.1);
    ridge(360, 30, [[560, 1], [240, 0.4]], '#c6a75a', 5.2);
    ridge(440, 26, [[640, 1], [280, 0.5]], '#6f8446', 0.3);
    c.strokeStyle = '#efe2c4';
    c.lineCap = 'round';
    c.lineWidth = 26;
    c.beginPath();
    c.moveTo(300, height + 20);
    c.bezierCurveTo(420, 470, 240, 420, 470, 360);
    c.bezierCurveTo(620, 320, 520, 300, 600, 285);
    c.stroke();
    c.lineWidth = 2;
    c.strokeStyle = 'rgba(120, 100, 70, 0.5)';
    c.setLineDash([14, 14]);
    c.stroke();
    c.setLineDash([]);
    c.fillStyle = '#3e5a8a';
    c.fillRect(596, 262, 30, 8);
    c.fillRect(598, 270, 3, 10);
    c.fillRect(621, 270, 3, 10);
  } else {
    c.fillStyle = vertical([[0, '#c9d6c4'], [0.5, '#8fa88c'], [1, '#2f4a36']]);
    c.fillRect(0, 0, width, height);
    const rows = [
      ['#7d9880', 250, 70],
      ['#5e7d64', 320, 95],
      ['#3f5f48', 400, 125],
      ['#24402f', 490, 170],
    ];
    rows.forEach(([colour, ground, tall], row) => {
      for (let x = -30; x < width + 30; x += 26 + random() * 34) {
        const h = tall * (0.7 + random() * 0.6);
        const w = h * 0.36;
        c.fillStyle = colour;
        c.beginPath();
        c.moveTo(x, ground - h);
        c.lineTo(x + w / 2, ground);
        c.lineTo(x - w / 2, ground);
        c.closePath();
        c.fill();
      }
      c.fillStyle = colour;
      c.fillRect(0, ground - 2, width, height);
      // Mist gathering at the foot of each row, thinner towards the front.
      const mist = 0.45 - row * 0.1;
      c.fillStyle = vertical([[0, 'rgba(235, 240, 232, 0)'], [1, `rgba(235, 240, 232, ${mist})`]], ground - tall * 0.6, ground);
      c.fillRect(0, ground - tall * 0.6, width, tall * 0.6);
    });
    c.strokeStyle = 'rgba(222, 206, 170, 0.85)';
    c.lineWidth = 16;
    c.lineCap = 'round';
    c.beginPath();
    c.moveTo(560, height + 20);
    c.bezierCurveTo(420, 520, 560, 500, 470, 486);
    c.stroke();
  }
  return canvas.toDataURL('image/jpeg', 0.82);
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  const page = await browser.newPage();
  mkdirSync(out, { recursive: true });
  for (const scene of ['morning', 'lake', 'hills', 'forest']) {
    const url = await page.evaluate(paint, scene, width, height);
    const file = join(out, `${scene}.jpg`);
    writeFileSync(file, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
    console.log(file);
  }
} finally {
  await browser.close();
}
