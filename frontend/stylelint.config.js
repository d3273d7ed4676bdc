// Every CSS feature used must be one the window's engine draws: the browserslist field of
// package.json, checked against MDN's compatibility data. A prefixed form does not count as the
// feature: the unprefixed one that the stylesheet would then hold draws nothing there.
export default {
  plugins: ['stylelint-browser-compat'],
  rules: {
    'plugin/browser-compat': [true, { allow: { flagged: false, partialImplementation: false, prefix: false } }],
  },
};
