import { defineConfig } from 'vitest/config';

// Pure TypeScript tests of the editor's model code (no browser needed).
export default defineConfig({
  test: {
    include: ['editor/**/*.test.ts'],
    environment: 'node',
    reporters: ['default', ['junit', { outputFile: 'build/test-results/unit.xml' }]],
  },
});
