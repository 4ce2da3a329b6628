// Rows put straight into the page's music database, in one transaction, for page tests that need
// a collection the interface did not import itself. The page must have opened the database first.
export const putRows = (page, tables) => page.evaluate(async (tables) => {
  const db = await new Promise((ok, fail) => {
    const request = indexedDB.open('velmar');
    request.onsuccess = () => ok(request.result);
    request.onerror = () => fail(request.error);
  });
  await new Promise((ok, fail) => {
    const tx = db.transaction(Object.keys(tables), 'readwrite');
    for (const [name, rows] of Object.entries(tables)) for (const row of rows) tx.objectStore(name).put(row);
    tx.oncomplete = ok;
    tx.onerror = () => fail(tx.error);
  });
  db.close();
}, tables);
