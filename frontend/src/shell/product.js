import { version } from '../../package.json';

export const PRODUCT_NAME = 'Quillet Driver';
export const PRODUCT_VERSION = version;
export const COMPANION_NAME = 'PC Morrowby';
