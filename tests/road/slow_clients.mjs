// Clients that trickle: COUNT connections to ADDRESS:PORT, each sending one byte a second of a TLS
// record that announces 512 bytes (so the server's handshake never has all it waits for), each
// opened again a second after the server closes it, for SECONDS. Then writes one JSON line: how
// many connections were opened, how many the server closed, how long the longest one lived, and
// how many were still open at the end.
//   node slow_clients.mjs ADDRESS PORT COUNT SECONDS
import net from "node:net";

const [address, port, count, seconds] = [process.argv[2], Number(process.argv[3]),
                                         Number(process.argv[4]), Number(process.argv[5])];
if (!(count > 0 && count <= 5000 && seconds > 0 && seconds <= 120)) {
    console.error("usage: node slow_clients.mjs ADDRESS PORT COUNT(1-5000) SECONDS(1-120)");
    process.exit(2);
}
// A handshake record's header, then its body, a byte a second.
const record = Buffer.concat([Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00]), Buffer.alloc(512, 0x01)]);
let opened = 0, refused = 0, closedByServer = 0, longestMs = 0, finishing = false;
const sockets = new Set();

function finish() {
    finishing = true;
    const stillOpen = sockets.size;
    for (const socket of sockets) socket.destroy();
    console.log(JSON.stringify({ opened, refused, closedByServer, stillOpen, longestMs }));
    process.exit(0);
}

function trickler() {
    if (finishing) return;
    const socket = net.connect({ host: address, port });
    let sent = 0, openedAt = 0, timer = null;
    sockets.add(socket);
    socket.on("connect", () => {
        ++opened;
        openedAt = Date.now();
        const trickle = () => {
            if (sent < record.length) socket.write(record.subarray(sent, ++sent));
        };
        trickle();
        timer = setInterval(trickle, 1000);
    });
    socket.on("data", () => {});
    socket.on("error", () => {});
    socket.on("close", () => {
        if (timer) clearInterval(timer);
        sockets.delete(socket);
        if (finishing) return;
        if (openedAt) {
            ++closedByServer;
            longestMs = Math.max(longestMs, Date.now() - openedAt);
        } else {
            ++refused;
        }
        setTimeout(trickler, 1000);
    });
}
for (let i = 0; i < count; ++i) trickler();
setTimeout(finish, seconds * 1000);
