import { version } from '../../package.json';

export const PRODUCT_NAME = 'Quillet Driver';
export const PRODUCT_VERSION = version;
export const COMPANION_NAME = 'PC Morrowby';
// Shown only inside the support notices; the back end's support link writes to the same mailbox.
export const SUPPORT_ADDRESS = 'quillet-support@velmora.com';
