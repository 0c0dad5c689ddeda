#!/usr/bin/python3
"""SMTP server on loopback for the mail tests.

Modes: "starttls" (plain greeting, STARTTLS offered, AUTH only after it), "tls" (TLS from the first
byte, as on port 465) and "plain" (no TLS at all). One login is accepted; any other gets 535.
Recipients whose address contains "recusado" get 550.

Every message received is saved into the folder as NNNN.eml (the bytes as received) with, beside it,
the folder NNNN/ holding what Python's email module reads from it:
  de, para, cc, assunto, corpo      decoded header values and the text body (UTF-8)
  cabecalhos                        the header names in order, one per line
  envelope                          MAIL FROM on the first line, then one RCPT TO per line
  anexos/<file name>                each attachment's bytes
The .eml is renamed into place last, so a reader that sees it finds the folder complete.

Prints "smtp_sink: ouvindo em 127.0.0.1:PORT" when ready; stops on SIGTERM.
"""
import argparse
import asyncio
import ctypes
import email
import email.policy
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Gravador:
    def __init__(self, pasta):
        self.pasta = pasta
        self.contador = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "recusado" in address:
            return "550 5.1.1 <%s>: destinatario recusado" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.contador += 1
        nome = "%04d" % self.contador
        bruto = envelope.original_content or envelope.content
        self._grava_partes(os.path.join(self.pasta, nome), bruto, envelope)
        temporario = os.path.join(self.pasta, nome + ".eml.tmp")
        with open(temporario, "wb") as f:
            f.write(bruto)
        os.rename(temporario, os.path.join(self.pasta, nome + ".eml"))
        return "250 Message accepted for delivery"

    @staticmethod
    def _grava_partes(pasta, bruto, envelope):
        os.makedirs(os.path.join(pasta, "anexos"))
        msg = email.message_from_bytes(bruto, policy=email.policy.default)

        def texto(arquivo, valor):
            with open(os.path.join(pasta, arquivo), "w", encoding="utf-8") as f:
                f.write(valor)

        for arquivo, campo in (("de", "From"), ("para", "To"), ("cc", "Cc"), ("assunto", "Subject")):
            valor = msg.get(campo)
            texto(arquivo, str(valor) if valor is not None else "")
        texto("cabecalhos", "".join(k + "\n" for k in msg.keys()))
        texto("envelope", envelope.mail_from + "\n" + "".join(r + "\n" for r in envelope.rcpt_tos))
        corpo = msg.get_body(preferencelist=("plain",))
        texto("corpo", corpo.get_content().replace("\r\n", "\n") if corpo is not None else "")
        for parte in msg.iter_attachments():
            nome = os.path.basename(parte.get_filename() or "sem-nome")
            with open(os.path.join(pasta, "anexos", nome), "wb") as f:
                f.write(parte.get_payload(decode=True))


def main():
    # aiosmtpd 1.4 warns about its own use of a deprecated field on every login.
    warnings.simplefilter("ignore", DeprecationWarning)
    # Nor about AUTH without TLS, which the "plain" mode does on purpose; and refused handshakes are the
    # tests' business, not tracebacks on their output.
    warnings.simplefilter("ignore", UserWarning)
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    p = argparse.ArgumentParser()
    p.add_argument("--modo", choices=("starttls", "tls", "plain"), required=True)
    p.add_argument("--pasta", required=True)
    p.add_argument("--cert")
    p.add_argument("--chave")
    p.add_argument("--usuario", default="")
    p.add_argument("--senha", default="")
    a = p.parse_args()

    contexto = None
    if a.modo != "plain":
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(a.cert, a.chave)

    def autentica(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and a.usuario
              and auth_data.login.decode() == a.usuario and auth_data.password.decode() == a.senha)
        # handled=False: aiosmtpd then answers 535 itself (the default would answer nothing).
        return AuthResult(success=bool(ok), handled=False)

    gravador = Gravador(a.pasta)

    def fabrica():
        return SMTP(gravador, hostname="sink.test",
                    tls_context=contexto if a.modo == "starttls" else None,
                    authenticator=autentica if a.usuario else None,
                    auth_required=bool(a.usuario),
                    # Under TLS from the first byte aiosmtpd does not see the TLS (asyncio does it), and
                    # would never offer AUTH; in "plain" there is no TLS to require.
                    auth_require_tls=a.modo == "starttls")

    # A test that dies without stopping its server (a crash, a closed pipe) takes the server along.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)

    laco = asyncio.new_event_loop()
    servidor = laco.run_until_complete(laco.create_server(
        fabrica, "127.0.0.1", 0, ssl=contexto if a.modo == "tls" else None))
    porta = servidor.sockets[0].getsockname()[1]
    laco.add_signal_handler(signal.SIGTERM, laco.stop)
    print("smtp_sink: ouvindo em 127.0.0.1:%d" % porta, flush=True)
    try:
        laco.run_forever()
    finally:
        servidor.close()
        sys.stdout.flush()


if __name__ == "__main__":
    main()
