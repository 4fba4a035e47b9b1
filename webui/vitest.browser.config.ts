import { defineConfig } from 'vitest/config';

// Browser tests of the built page (dist/): Node drives Debian's Chromium via playwright-core.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests-browser/**/*.test.ts'],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
  },
});
