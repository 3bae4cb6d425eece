// The provider tiles of the welcome page, in display order. `provider` is what the
// add-account form receives as its preset.
export const welcomeProviders = [
  { name: 'Parcelo', icon: '/welcome_icons/gmail.png', provider: 'Gmail' },
  { name: 'Quillomar', icon: '/welcome_icons/yahoo.png', provider: 'Yahoo' },
  { name: 'Bessantic', icon: '/welcome_icons/aol.png', provider: 'Aol' },
  { name: 'Drovenel', icon: '/welcome_icons/drovenel.png', provider: 'Outlook' },
  { name: 'Fenmoral', icon: '/welcome_icons/thunderbird.png', provider: 'Thunderbird' },
  { name: 'Gallitro', icon: '/welcome_icons/zoho.png', provider: 'Zoho' },
  { name: 'Harvossa', icon: '/welcome_icons/harvossa.png', provider: 'iCloud' },
  { name: 'Corvella', icon: '/welcome_icons/imap.png', provider: 'Other' },
  { name: 'Juvessel', icon: '/welcome_icons/hostgator.png', provider: 'HostGator' },
  { name: 'Kestarine', icon: '/welcome_icons/godady.png', provider: 'GoDaddy' },
  { name: 'Lumbrecht', icon: '/welcome_icons/office365.png', provider: 'Office365' },
  { name: 'Morvanta', icon: '/welcome_icons/amazonwebmail.png', provider: 'Amazon' },
  { name: 'Nistrelle', icon: '/welcome_icons/opera.png', provider: 'Opera' },
];

// Tiles shown in the connect card; the last one only on wide windows.
export const MINI_TILE_COUNT = 11;
