// A stand-in for the service and a tunnel server, over HTTPS on 127.0.0.1, for tests.
//
// node service.mjs FOLDER serves four HTTPS ports, one per certificate that make-certificates
// left in FOLDER ("trusted", "selfSigned", "otherHost", "expired"), and one plain HTTP port
// ("plain"); it writes their ports to FOLDER/ports.json once all listen.
//
// Every request is appended to FOLDER/requests.jsonl (server, method, path, raw headers, body in
// base64, and for an exchange it answered itself the shared secret) before it is answered.
//
// FOLDER/script.json, read at every request, maps a request path to a scripted answer:
// {status, headers, body (base64), size (that many "x" bytes), action ("close": drop the
// connection; "cut": promise more bytes than are sent, then drop)}. Unscripted paths get the
// default answers below, which encapsulate to the client's "kem" with an ML-KEM implementation
// that is not the program's.
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';

const require = createRequire((process.env.NODE_PATH ?? '') + '/');
const { ml_kem768 } = await import(require.resolve('@noble/post-quantum/ml-kem.js'));

const folder = process.argv[2];
const scriptFile = path.join(folder, 'script.json');
const requestsFile = path.join(folder, 'requests.jsonl');
const servers = { trusted: 'trusted', selfSigned: 'self-signed', otherHost: 'other-host', expired: 'expired' };
const ports = {};

function scripted(url) {
    let script = {};
    try {
        script = JSON.parse(fs.readFileSync(scriptFile, 'utf8'));
    } catch {
        // No script yet: every path gets its default answer.
    }
    return script[url] ?? script[url.split('?')[0]];
}

const json = (status, value) => ({ status, headers: { 'Content-Type': 'application/json' }, json: value });

function defaultAnswer(request, url, body, record) {
    const base = `https://localhost:${ports.trusted}`;
    if (request.method === 'GET' && url === '/v1/vpn/exits') {
        return json(200, {
            exits: [
                { id: 'de', name: 'Germany', country: 'DE', state: 'up' },
                { id: 'nl', name: 'Netherlands', country: 'NL', state: 'down' },
            ],
        });
    }
    if (request.method === 'POST' && url === '/v1/vpn/grant') {
        return json(200, { grant: 'grant-1', until: '2099-12-31', endpoint: '127.0.0.1:51820', peers: `${base}/peers` });
    }
    if (request.method === 'GET' && url === '/v1/vpn/check') return json(200, { address: '127.0.0.1', tunnel: false });
    if (request.method === 'POST' && url === '/v1/chat') return json(200, { reply: 'Hello from Brisane.' });
    if (request.method === 'POST' && url === '/peers') {
        let kem;
        try {
            kem = Buffer.from(JSON.parse(body.toString('utf8')).kem, 'base64');
        } catch {
            return json(400, { error: 'the fixture could not read the exchange' });
        }
        if (kem.length !== 1184) return json(400, { error: 'the fixture got no ML-KEM-768 key' });
        const { cipherText, sharedSecret } = ml_kem768.encapsulate(kem);
        record.secret = Buffer.from(sharedSecret).toString('base64');
        return json(200, {
            address: '10.66.1.2/32',
            server_public_key: randomBytes(32).toString('base64'),
            dns: '10.66.4.1',
            kem_ciphertext: Buffer.from(cipherText).toString('base64'),
        });
    }
    if (request.method === 'DELETE' && url === '/peers') return { status: 204, headers: {} };
    return json(404, { error: 'the fixture has nothing at ' + url });
}

function respond(request, response, answer) {
    if (answer.action === 'close') {
        request.socket.destroy();
        return;
    }
    let body = Buffer.alloc(0);
    if (answer.json !== undefined) body = Buffer.from(JSON.stringify(answer.json));
    if (answer.body !== undefined) body = Buffer.from(answer.body, 'base64');
    if (answer.size !== undefined) body = Buffer.alloc(answer.size, 'x');
    const headers = { ...(answer.headers ?? {}) };
    if (answer.action === 'cut') {
        response.writeHead(answer.status ?? 200, { ...headers, 'Content-Length': body.length + 1000 });
        response.write(body, () => response.socket.destroy());
        return;
    }
    response.writeHead(answer.status ?? 200, { ...headers, 'Content-Length': body.length });
    response.end(body);
}

function handler(name) {
    return (request, response) => {
        const chunks = [];
        request.on('data', (chunk) => chunks.push(chunk));
        request.on('end', () => {
            const body = Buffer.concat(chunks);
            const headers = [];
            for (let i = 0; i < request.rawHeaders.length; i += 2) {
                headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]]);
            }
            const record = { server: name, method: request.method, path: request.url, headers, body: body.toString('base64') };
            const url = request.url.split('?')[0];
            const answer = scripted(request.url) ?? defaultAnswer(request, url, body, record);
            // Recorded before answering, so that a test that has its answer can read the record.
            fs.appendFileSync(requestsFile, JSON.stringify(record) + '\n');
            respond(request, response, answer);
        });
    };
}

await Promise.all(
    Object.entries(servers).map(([name, file]) => {
        const server = https.createServer(
            {
                key: fs.readFileSync(path.join(folder, `${file}.key`)),
                cert: fs.readFileSync(path.join(folder, `${file}.pem`)),
            },
            handler(name),
        );
        server.keepAliveTimeout = 1000;
        return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
            ports[name] = server.address().port;
            resolve();
        }));
    }),
);
// Plain HTTP too, only to show that the client never speaks it.
const plain = http.createServer(handler('plain'));
await new Promise((resolve) => plain.listen(0, '127.0.0.1', () => {
    ports.plain = plain.address().port;
    resolve();
}));
fs.writeFileSync(path.join(folder, 'ports.json.new'), JSON.stringify(ports));
fs.renameSync(path.join(folder, 'ports.json.new'), path.join(folder, 'ports.json'));
