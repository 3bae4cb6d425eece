// The product table: display name, provider word and home page of each product built from
// these pages. The key is fixed at build time.
export const productConfigs = {
  webmail: {
    name: 'Norlume Tandrel',
    provider: 'Webmail',
    homePageUrl: 'https://www.example.com/products/tandrel',
  },
  gmail: {
    name: 'Norlume Parcelo',
    provider: 'Gmail',
    homePageUrl: 'https://www.example.com/products/parcelo',
  },
  imap: {
    name: 'Norlume Corvella',
    provider: 'IMAP',
    homePageUrl: 'https://www.example.com/products/corvella',
  },
};

const ACTIVE_PRODUCT_KEY = 'gmail';

export function getActiveProduct() {
  return productConfigs[ACTIVE_PRODUCT_KEY];
}

// The maker's own addresses, shown in the About box and the Help menu.
export const makerContact = {
  salesEmail: 'sales@example.com',
  supportEmail: 'support@example.com',
  contactPageUrl: 'https://www.example.com/contact',
};
