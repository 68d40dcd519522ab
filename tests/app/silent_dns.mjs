// A name server that hears every question and answers none, so that a lookup hangs until it gives
// up. Writes the marker file at the first question.
//   node silent_dns.mjs MARKER
import dgram from "node:dgram";
import { writeFileSync } from "node:fs";

const socket = dgram.createSocket("udp4");
socket.on("message", () => writeFileSync(process.argv[2], "asked\n"));
socket.bind(53, "127.0.0.1");
