// The ten output formats, in the order the format picker shows them. The ids, labels and order
// are those of the engine's catalogue (backend/src/formats/catalogue.cpp); the description and
// icon are the pages' own.
export function endpointFor(formatId) {
  return `/api/${formatId}/backup`;
}

export const backupFormats = [
  { id: 'pst', label: 'PST', desc: 'Outlook Data File' },
  { id: 'eml', label: 'EML', desc: 'Email Message' },
  { id: 'msg', label: 'MSG', desc: 'Outlook Message' },
  { id: 'mbox', label: 'MBOX', desc: 'MBOX Archive' },
  { id: 'mht', label: 'MHT', desc: 'Web Archive' },
  { id: 'html', label: 'HTML', desc: 'Web Page' },
  { id: 'pdf', label: 'PDF', desc: 'PDF Document' },
  { id: 'docx', label: 'DOCX', desc: 'Word Document' },
  { id: 'doc', label: 'DOC', desc: 'Legacy Word Doc' },
  { id: 'csv', label: 'CSV', desc: 'Spreadsheet File' },
].map((format) => ({ ...format, icon: `/icons/${format.id}.svg`, endpoint: endpointFor(format.id) }));
