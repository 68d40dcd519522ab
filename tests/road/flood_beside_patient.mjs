// A flood of bare connections from one source beside a patient client from another: FLOOD
// connections at a time from FLOOD_FROM to ADDRESS:PORT that send nothing, each opened again as
// soon as the server closes it, for SECONDS; meanwhile, one after another, CLIENTS clients from
// PATIENT_FROM that connect, wait 200 ms, then make a TLS handshake and GET /health. Writes one
// JSON line: how many flood connections were opened and closed by the server, how many of the
// patient clients were answered 200 (each within 15 s), and the slowest answer.
//   node flood_beside_patient.mjs ADDRESS PORT FLOOD_FROM FLOOD PATIENT_FROM CLIENTS SECONDS CA_FILE
import fs from "node:fs";
import net from "node:net";
import tls from "node:tls";

const [address, port, floodFrom, flood, patientFrom, clients, seconds, caFile] = process.argv.slice(2);
const [floodCount, clientCount, length] = [Number(flood), Number(clients), Number(seconds)];
if (!(floodCount > 0 && floodCount <= 4000 && clientCount > 0 && clientCount <= 50 && length > 0 && length <= 60)) {
    console.error("usage: node flood_beside_patient.mjs ADDRESS PORT FLOOD_FROM FLOOD(1-4000) PATIENT_FROM " +
                  "CLIENTS(1-50) SECONDS(1-60) CA_FILE");
    process.exit(2);
}
const ca = fs.readFileSync(caFile);
let opened = 0, closedByServer = 0, answered = 0, tried = 0, slowestMs = 0, stopping = false;
const sockets = new Set();

function flooder() {
    if (stopping) return;
    const socket = net.connect({ host: address, port: Number(port), localAddress: floodFrom });
    let connected = false;
    sockets.add(socket);
    socket.on("connect", () => {
        connected = true;
        ++opened;
    });
    socket.on("error", () => {});
    socket.on("close", () => {
        sockets.delete(socket);
        if (stopping) return;
        if (connected) ++closedByServer;
        setImmediate(flooder);
    });
}

function patient() {
    return new Promise((resolve) => {
        const raw = net.connect({ host: address, port: Number(port), localAddress: patientFrom });
        const began = Date.now();
        let done = false;
        const finish = (ok) => {
            if (done) return;
            done = true;
            if (ok) {
                ++answered;
                slowestMs = Math.max(slowestMs, Date.now() - began);
            }
            raw.destroy();
            resolve();
        };
        raw.on("error", () => finish(false));
        raw.on("close", () => finish(false));
        raw.on("connect", () => setTimeout(() => {
            // The test certificate names 127.0.0.1; the address is checked by the authority alone.
            const secure = tls.connect({ socket: raw, ca, checkServerIdentity: () => undefined });
            let text = "";
            secure.on("error", () => finish(false));
            secure.on("secureConnect", () => secure.write(`GET /health HTTP/1.1\r\nHost: ${address}\r\n\r\n`));
            secure.on("data", (chunk) => {
                text += chunk;
                if (text.startsWith("HTTP/1.1 200")) finish(true);
            });
            secure.on("close", () => finish(false));
        }, 200));
        setTimeout(() => finish(false), 15000);
    });
}

for (let i = 0; i < floodCount; ++i) flooder();
const end = Date.now() + length * 1000;
// The flood a second on its way before the first patient client.
setTimeout(async () => {
    for (let i = 0; i < clientCount && Date.now() < end; ++i) {
        ++tried;
        await patient();
    }
    stopping = true;
    for (const socket of sockets) socket.destroy();
    console.log(JSON.stringify({ opened, closedByServer, tried, answered, slowestMs }));
    process.exit(0);
}, 1000);
