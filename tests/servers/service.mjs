// A stand-in for the service and a tunnel server, over HTTPS on 127.0.0.1, for tests.
//
// node service.mjs FOLDER serves four HTTPS ports, one per certificate that make-certificates
// left in FOLDER ("trusted", "selfSigned", "otherHost", "expired"), and one plain HTTP port
// ("plain"); it writes their ports to FOLDER/ports.json once all listen.
//
// Every request is appended to FOLDER/requests.jsonl (server, method, path, raw headers, body in
// base64, the client's port and whether its TLS session was resumed, and for an exchange it
// answered itself the shared secret) before it is answered.
//
// FOLDER/script.json, read at every request, maps a request path to a scripted answer:
// {status, headers, body (base64), size (that many "x" bytes), action ("close": drop the
// connection; "cut": promise more bytes than are sent, then drop)}. Unscripted paths get the
// default answers below, which encapsulate to the client's "kem" with an ML-KEM implementation
// that is not the program's.
//
// Between network namespaces it also stands for a real tunnel server. QM_SERVICE_ADDRESS is the
// address every port listens on (127.0.0.1), QM_SERVICE_HOST the name its addresses use
// (localhost), QM_SERVICE_PORT the trusted server's port (any free one). With
// QM_TUNNEL_INTERFACE, a WireGuard interface in the same namespace, a grant's endpoint is
// QM_TUNNEL_ENDPOINT and an exchange configures that interface with the key the grant carried,
// the secret it encapsulated as the preshared key (another, with QM_TUNNEL_WRONG_KEY=1) and the
// address it hands out; releasing the place removes the peer again.
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';

const require = createRequire((process.env.NODE_PATH ?? '') + '/');
const { ml_kem768 } = await import(require.resolve('@noble/post-quantum/ml-kem.js'));

const folder = process.argv[2];
const scriptFile = path.join(folder, 'script.json');
const requestsFile = path.join(folder, 'requests.jsonl');
const servers = { trusted: 'trusted', selfSigned: 'self-signed', otherHost: 'other-host', expired: 'expired' };
const ports = {};
const address = process.env.QM_SERVICE_ADDRESS || '127.0.0.1';
const host = process.env.QM_SERVICE_HOST || 'localhost';
const tunnel = process.env.QM_TUNNEL_INTERFACE;
const tunnelAddress = '10.66.1.2/32';
// The public key each grant was made for, so that the exchange can admit that peer.
const grantedKeys = new Map();
let grants = 0;

const wg = (...args) => execFileSync('/usr/bin/wg', args, { encoding: 'utf8' }).trim();

function admitPeer(grantId, secret) {
    const key = grantedKeys.get(grantId);
    const preshared = process.env.QM_TUNNEL_WRONG_KEY === '1' ? randomBytes(32).toString('base64') : secret;
    // wg reads a preshared key only from a file; node's standard input is a socket it cannot open.
    const file = path.join(folder, 'preshared.key');
    fs.writeFileSync(file, preshared + '\n', { mode: 0o600 });
    try {
        wg('set', tunnel, 'peer', key, 'preshared-key', file, 'allowed-ips', tunnelAddress);
    } finally {
        fs.rmSync(file, { force: true });
    }
    return wg('show', tunnel, 'public-key');
}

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
    const base = `https://${host}:${ports.trusted}`;
    if (request.method === 'GET' && url === '/v1/vpn/exits') {
        return json(200, {
            exits: [
                { id: 'de', name: 'Germany', country: 'DE', state: 'up' },
                { id: 'nl', name: 'Netherlands', country: 'NL', state: 'down' },
            ],
        });
    }
    if (request.method === 'POST' && url === '/v1/vpn/grant') {
        if (!tunnel) {
            return json(200, { grant: 'grant-1', until: '2099-12-31', endpoint: '127.0.0.1:51820', peers: `${base}/peers` });
        }
        const id = `grant-${++grants}`;
        try {
            grantedKeys.set(id, JSON.parse(body.toString('utf8')).key);
        } catch {
            return json(400, { error: 'the fixture could not read the grant request' });
        }
        return json(200, { grant: id, until: '2099-12-31', endpoint: process.env.QM_TUNNEL_ENDPOINT, peers: `${base}/peers` });
    }
    if (request.method === 'GET' && url === '/v1/vpn/check') return json(200, { address: '127.0.0.1', tunnel: false });
    if (request.method === 'POST' && url === '/v1/chat') return json(200, { reply: 'Hello from Brisane.' });
    if (request.method === 'POST' && url === '/peers') {
        let kem;
        let grantId;
        try {
            const exchange = JSON.parse(body.toString('utf8'));
            kem = Buffer.from(exchange.kem, 'base64');
            grantId = exchange.grant;
        } catch {
            return json(400, { error: 'the fixture could not read the exchange' });
        }
        if (kem.length !== 1184) return json(400, { error: 'the fixture got no ML-KEM-768 key' });
        const { cipherText, sharedSecret } = ml_kem768.encapsulate(kem);
        record.secret = Buffer.from(sharedSecret).toString('base64');
        let serverKey = randomBytes(32).toString('base64');
        if (tunnel) {
            if (!grantedKeys.has(grantId)) return json(404, { error: 'the fixture granted no such place' });
            serverKey = admitPeer(grantId, record.secret);
        }
        return json(200, {
            address: tunnelAddress,
            server_public_key: serverKey,
            dns: '10.66.4.1',
            kem_ciphertext: Buffer.from(cipherText).toString('base64'),
        });
    }
    if (request.method === 'DELETE' && url === '/peers') {
        if (tunnel) {
            let key;
            try {
                key = grantedKeys.get(JSON.parse(body.toString('utf8')).grant);
            } catch {
                // Nothing to release.
            }
            if (key) wg('set', tunnel, 'peer', key, 'remove');
        }
        return { status: 204, headers: {} };
    }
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
            const socket = request.socket;
            const record = {
                server: name, method: request.method, path: request.url, headers, body: body.toString('base64'),
                connection: socket.remotePort, resumed: socket.isSessionReused?.() ?? false,
            };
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
        const port = name === 'trusted' ? Number(process.env.QM_SERVICE_PORT || 0) : 0;
        return new Promise((resolve) => server.listen(port, address, () => {
            ports[name] = server.address().port;
            resolve();
        }));
    }),
);
// Plain HTTP too, only to show that the client never speaks it.
const plain = http.createServer(handler('plain'));
await new Promise((resolve) => plain.listen(0, address, () => {
    ports.plain = plain.address().port;
    resolve();
}));
fs.writeFileSync(path.join(folder, 'ports.json.new'), JSON.stringify({ ...ports, host }));
fs.renameSync(path.join(folder, 'ports.json.new'), path.join(folder, 'ports.json'));
