import { addAccount } from '../../api/accounts.js';
import { batchBody, classifyBatchAnswer, failureReason, isRowDone, bodyText } from './batchRules.js';

// Sends the rows one at a time, in table order, waiting for each answer. `onRow(index,
// changes)` reports each row's outcome as soon as it is known. Returns the two counters.
export async function runBatch(rows, { onStart, onRow }) {
  let ready = 0;
  let failed = 0;
  for (let index = 0; index < rows.length; index += 1) {
    const row = rows[index];
    if (!row.selected || isRowDone(row)) continue;
    onStart(index);
    try {
      const response = await addAccount(batchBody(row));
      const outcome = classifyBatchAnswer(response.data);
      if (outcome === 'error') {
        failed += 1;
        onRow(index, { status: 'error', error: bodyText(response.data) });
      } else {
        ready += 1;
        onRow(index, { status: outcome, error: undefined });
      }
    } catch (err) {
      failed += 1;
      onRow(index, { status: 'error', error: failureReason(err) });
    }
  }
  return { ready, failed };
}

export function summaryAlert({ ready, failed }) {
  if (failed > 0) {
    return {
      type: 'error',
      text: `Batch processing complete with ${failed} error(s). Please check the table and correct the red entries.`,
    };
  }
  if (ready > 0) return { type: 'success', text: `Batch processing complete. ${ready} account(s) ready.` };
  return null;
}
