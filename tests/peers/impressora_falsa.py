#!/usr/bin/python3
"""Stands in for network printers (raw socket, as on port 9100) behind the private CUPS queues.

One listening socket on 127.0.0.1 per queue name given; each connection is one job, whose bytes are
saved as PASTA/<queue>/NNNN.job (renamed into place once complete, so a reader never sees half a job).
Writes "queue port" lines into PASTA/portas when every socket listens; stops on SIGTERM.
"""
import os
import signal
import socket
import sys
import threading


def atende(servidor, pasta):
    contador = 0
    while True:
        conexao, _ = servidor.accept()
        with conexao:
            partes = []
            while True:
                bloco = conexao.recv(65536)
                if not bloco:
                    break
                partes.append(bloco)
        contador += 1
        destino = os.path.join(pasta, "%04d.job" % contador)
        with open(destino + ".tmp", "wb") as f:
            f.write(b"".join(partes))
        os.rename(destino + ".tmp", destino)


def main():
    pasta, filas = sys.argv[1], sys.argv[2:]
    linhas = []
    for fila in filas:
        os.makedirs(os.path.join(pasta, fila), exist_ok=True)
        servidor = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        servidor.bind(("127.0.0.1", 0))
        servidor.listen(16)
        linhas.append("%s %d\n" % (fila, servidor.getsockname()[1]))
        threading.Thread(target=atende, args=(servidor, os.path.join(pasta, fila)), daemon=True).start()
    with open(os.path.join(pasta, "portas.tmp"), "w") as f:
        f.writelines(linhas)
    os.rename(os.path.join(pasta, "portas.tmp"), os.path.join(pasta, "portas"))
    signal.sigwait({signal.SIGTERM, signal.SIGINT})


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
