// ESLint over the web JavaScript (tests/web/browser.sh --lint): the
// recommended rules, with each file's own globals.
'use strict';
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  js.configs.recommended,
  {
    files: ['**/extension/**/*.js', '**/js/**/*.js', '**/demo/demo-page.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, chrome: 'readonly' },
    },
  },
  {
    // Node programs that hand functions to the browser's pages as well.
    files: ['**/demo/demo.js', '**/tests/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'commonjs',
      globals: { ...globals.node, ...globals.browser },
    },
  },
];
