// The page's entry: fonts, theme, and the root screen into #root inside the
// error boundary.
import '@fontsource-variable/geist';
import '@fontsource-variable/geist-mono';
import './theme.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherErrorBoundary } from './root/error-boundary';
import { CatalogApp } from './root/CatalogApp';

const root = document.getElementById('root');
if (!root) throw new Error('Root element was not found.');
createRoot(root).render(
  <StrictMode>
    <LauncherErrorBoundary><CatalogApp /></LauncherErrorBoundary>
  </StrictMode>,
);
