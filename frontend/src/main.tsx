// The page's entry: fonts, theme, and the root screen into #root.
import '@fontsource-variable/geist';
import '@fontsource-variable/geist-mono';
import './theme.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';

document.documentElement.classList.add('app-frame', 'launcher-v2');
const root = document.getElementById('root');
if (root) createRoot(root).render(<StrictMode><App /></StrictMode>);
