import { describe, expect, it } from 'vitest';
import { PICKER_FAILED, pickerFailureText } from './BackupSettingsCard.jsx';

describe('pickerFailureText', () => {
  it.each([
    ['the backend says why', { response: { status: 501, data: 'No folder picker can be shown here.' } }, 'No folder picker can be shown here.'],
    ['an empty answer', { response: { status: 500, data: '  ' } }, PICKER_FAILED],
    ['an answer that is not text', { response: { status: 500, data: { error: 'x' } } }, PICKER_FAILED],
    ['no backend yet', { message: 'Please wait server is starting' }, PICKER_FAILED],
  ])('%s', (_, error, expected) => {
    expect(pickerFailureText(error)).toBe(expected);
  });
});
