// The @azure/storage-blob side of the Azure tests and benchmark: what the
// official SDK sees of the blobs our client wrote, and the SAS tokens it
// mints. One command per run; results on standard output, errors on
// standard error with a non-zero exit.
//
// Environment: AZURE_FIXTURE_ENDPOINT (https://127.0.0.1:PORT/account),
// AZURE_FIXTURE_ACCOUNT, AZURE_FIXTURE_KEY; NODE_EXTRA_CA_CERTS trusts the
// test CA.
//
//   create-container NAME
//   sas CONTAINER BLOB|- PERMISSIONS SECONDS [STARTS_IN]
//                         service SAS (query, no "?"): valid for SECONDS
//                         (negative: expired), from STARTS_IN seconds on
//   upload CONTAINER BLOB FILE
//   download CONTAINER BLOB FILE
//   props CONTAINER BLOB                       {"size":N} or {"missing":true}
//   block-list CONTAINER BLOB                  {"committed":[{"name","size"}],"uncommitted":[...]}
//   bench-upload CONTAINER BLOB FILE BLOCK_BYTES CONCURRENCY   milliseconds
//   bench-download CONTAINER BLOB                              milliseconds
'use strict';

const fs = require('fs');
const {
  BlobServiceClient,
  StorageSharedKeyCredential,
  generateBlobSASQueryParameters,
  BlobSASPermissions,
  ContainerSASPermissions,
} = require('@azure/storage-blob');

function env(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

const credential = new StorageSharedKeyCredential(env('AZURE_FIXTURE_ACCOUNT'), env('AZURE_FIXTURE_KEY'));
const service = new BlobServiceClient(env('AZURE_FIXTURE_ENDPOINT'), credential, {
  retryOptions: { maxTries: 1 },
});

function blob(container, name) {
  return service.getContainerClient(container).getBlockBlobClient(name);
}

async function main(argv) {
  const [cmd, ...a] = argv;
  switch (cmd) {
    case 'create-container':
      await service.getContainerClient(a[0]).createIfNotExists();
      return '';
    case 'delete-container':
      await service.getContainerClient(a[0]).deleteIfExists();
      return '';
    case 'sas': {
      const [container, name, perms, seconds, startsIn] = a;
      const now = Date.now();
      const s = Number(seconds);
      const start = startsIn ? now + Number(startsIn) * 1000 : now - 5 * 60 * 1000 + (s < 0 ? s * 1000 : 0);
      const options = {
        containerName: container,
        startsOn: new Date(start),
        expiresOn: new Date(now + s * 1000),
      };
      if (name !== '-') {
        options.blobName = name;
        options.permissions = BlobSASPermissions.parse(perms);
      } else {
        options.permissions = ContainerSASPermissions.parse(perms);
      }
      return generateBlobSASQueryParameters(options, credential).toString();
    }
    case 'upload':
      await blob(a[0], a[1]).uploadFile(a[2]);
      return '';
    case 'download':
      await blob(a[0], a[1]).downloadToFile(a[2]);
      return '';
    case 'props':
      try {
        const p = await blob(a[0], a[1]).getProperties();
        return JSON.stringify({ size: p.contentLength });
      } catch (e) {
        if (e.statusCode === 404) return JSON.stringify({ missing: true });
        throw e;
      }
    case 'block-list': {
      const list = await blob(a[0], a[1]).getBlockList('all');
      const shape = (blocks) => (blocks || []).map((b) => ({ name: b.name, size: b.size }));
      return JSON.stringify({ committed: shape(list.committedBlocks), uncommitted: shape(list.uncommittedBlocks) });
    }
    case 'bench-upload': {
      // The file is read first: only the upload is timed.
      const [container, name, file, blockBytes, concurrency] = a;
      const data = fs.readFileSync(file);
      const t0 = process.hrtime.bigint();
      await blob(container, name).uploadData(data, {
        blockSize: Number(blockBytes),
        concurrency: Number(concurrency),
        maxSingleShotSize: 0,
      });
      return String(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    case 'bench-download': {
      // The bytes are counted and dropped, as a reader that consumes them.
      const [container, name] = a;
      const t0 = process.hrtime.bigint();
      const response = await blob(container, name).download(0);
      let bytes = 0;
      for await (const chunk of response.readableStreamBody) bytes += chunk.length;
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (bytes !== response.contentLength) throw new Error(`downloaded ${bytes} of ${response.contentLength} bytes`);
      return String(ms);
    }
    default:
      throw new Error(`unknown command ${cmd}`);
  }
}

main(process.argv.slice(2)).then(
  (out) => {
    if (out !== '') process.stdout.write(out + '\n');
  },
  (e) => {
    process.stderr.write(`${e.statusCode || ''} ${e.code || ''} ${e.message}\n`);
    process.exit(1);
  },
);
