import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { JUCE_FRONTEND_MODULE, resolveJuceFrontend } from './juce-frontend.config';

// The plug-in serves the page from a custom scheme that is not registered as CORS-enabled in
// every web view; same-origin files load fine in plain mode, so don't ask for CORS mode.
function plainSameOriginLoads(): Plugin {
  return {
    name: 'lumor-plain-same-origin-loads',
    apply: 'build',
    transformIndexHtml: (html) => html.replace(/\s+crossorigin(?=[\s>])/g, ''),
  };
}

const here = path.dirname(fileURLToPath(import.meta.url));
const juce = resolveJuceFrontend();

export default defineConfig({
  // The resource provider serves the archive from its own root, so every URL stays relative.
  base: './',
  plugins: [react(), plainSameOriginLoads()],
  resolve: {
    alias: { [JUCE_FRONTEND_MODULE]: juce.entry },
  },
  server: {
    port: 5173,
    strictPort: true,
    fs: { allow: [here, path.dirname(juce.entry)] },
  },
  build: {
    // A build folder passes its own output folder, so parallel builds never share one.
    outDir: process.env.WEBUI_DIST_DIR || 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // WebKitGTK, WKWebView and WebView2 all run modern engines.
    target: 'es2022',
    sourcemap: false,
    rollupOptions: {
      onwarn(warning, warn) {
        // JUCE's library evals its Android user scripts; that is JUCE's business, not ours.
        if (warning.code === 'EVAL' && warning.id?.includes('check_native_interop')) return;
        warn(warning);
      },
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // Fonts keep their own names in fonts/, which the style sheet reaches as ../fonts/.
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith('.css'))
            ? 'assets/style-[hash][extname]'
            : info.names?.some((n) => n.endsWith('.ttf'))
              ? 'fonts/[name][extname]'
              : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    restoreMocks: true,
    // Every test loads the bridge afresh (see testing/loadBridge.ts), so files can share a
    // worker and its jsdom instead of paying for a new one each.
    pool: 'threads',
    isolate: false,
  },
});
