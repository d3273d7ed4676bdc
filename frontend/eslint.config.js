import compat from 'eslint-plugin-compat';
import esX from 'eslint-plugin-es-x';

// Every script API used must be one the window's engine has. The web APIs are checked against the
// browserslist field of package.json; the language's own built-ins by the edition the engine has
// whole, ES2022, with the later ones that engine carries already (findLast, Atomics.waitAsync and the hashbang).
export default [
  {
    files: ['src/**/*.{js,jsx}'],
    plugins: { compat, 'es-x': esX },
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', parserOptions: { ecmaFeatures: { jsx: true } } },
    settings: { lintAllEsApis: true },
    rules: {
      'compat/compat': 'error',
      ...esX.configs['flat/restrict-to-es2022'].rules,
      ...esX.configs['flat/restrict-to-es2022-intl-api'].rules,
      'es-x/no-array-prototype-findlast-findlastindex': 'off',
      'es-x/no-atomics-waitasync': 'off',
      'es-x/no-hashbang': 'off',
    },
  },
];
