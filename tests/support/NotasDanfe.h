#pragma once
// Stored notes and correction letters to draw, for the DANFE tests, its benchmark and the sample tool:
// the model note (NotaModelo.h) with N items written by the project's XML writer, wrapped in an nfeProc
// with a protocol answer, the same sale as a signed NFC-e with its QR code, and a correction letter as
// procEventoNFe or as the answer's infEvento alone.
#include <string>

#include "NotaModelo.h"
#include "infra/crypto/Digest.h"
#include "infra/crypto/TestCertificates.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/Evento.h"
#include "nfe/GeradorXml.h"
#include "nfe/QrCodeNFCe.h"

namespace kestrova::teste {

struct OpcoesNotaDanfe {
    int itens = 1;
    int tpAmb = 2;
    int cStat = 100; // of the protocol; 0: no protocol (an NFe alone)
    std::string cnpjEmitente = "11222333000181";
    std::string infCpl;
    std::string infAdFisco;
    std::string xProd;     // description of every item; empty: the model's
    std::string infAdProd; // of every item
    bool fatura = false;   // three instalments

    OpcoesNotaDanfe& comItens(int v) {
        itens = v;
        return *this;
    }
    OpcoesNotaDanfe& comAmbiente(int v) {
        tpAmb = v;
        return *this;
    }
    OpcoesNotaDanfe& comSituacao(int v) {
        cStat = v;
        return *this;
    }
    OpcoesNotaDanfe& comEmitente(std::string v) {
        cnpjEmitente = std::move(v);
        return *this;
    }
    OpcoesNotaDanfe& comInfCpl(std::string v) {
        infCpl = std::move(v);
        return *this;
    }
    OpcoesNotaDanfe& comInfAdFisco(std::string v) {
        infAdFisco = std::move(v);
        return *this;
    }
    OpcoesNotaDanfe& comDescricao(std::string v) {
        xProd = std::move(v);
        return *this;
    }
    OpcoesNotaDanfe& comInfAdProd(std::string v) {
        infAdProd = std::move(v);
        return *this;
    }
    OpcoesNotaDanfe& comFatura(bool v = true) {
        fatura = v;
        return *this;
    }
};

inline nfe::TNFe notaDanfe(const OpcoesNotaDanfe& o) {
    std::vector<nfe::TDet> itens;
    for (int i = 1; i <= o.itens; ++i) {
        nfe::TDet d = itemModelo(i);
        if (!o.xProd.empty()) d.Prod.xProd = o.xProd;
        d.infAdProd = o.infAdProd;
        itens.push_back(std::move(d));
    }
    nfe::TNFe n =
        notaModelo(o.cnpjEmitente, "EMPRESA EMITENTE DE TESTES LTDA", "11444777000161", std::move(itens));
    n.Ide.tpAmb = o.tpAmb;
    n.Dest.xNome = "CLIENTE DESTINATARIO DE TESTES";
    n.InfAdic.infCpl = o.infCpl;
    n.InfAdic.infAdFisco = o.infAdFisco;
    if (o.fatura) {
        n.Cobr.fat.nFat = "FAT-77";
        n.Cobr.fat.vOrig = n.Total.ICMSTot.vNF;
        n.Cobr.fat.vLiq = n.Total.ICMSTot.vNF;
        for (int p = 1; p <= 3; ++p)
            n.Cobr.dup.push_back(
                {"00" + std::to_string(p), nfe::Data(2024, 5 + p, 10), nfe::Decimal::parse("1.00")});
    }
    return n;
}

/// The nfeProc text (or the NFe alone when cStat is 0); `chave` receives the access key.
inline std::string nfeProcDanfe(const OpcoesNotaDanfe& o = {}, std::string* chave = nullptr) {
    nfe::TNFe n = notaDanfe(o);
    const std::string xmlNFe = nfe::GeradorXml(nfe::OpcoesXml{false, false}).gerar(n);
    if (chave) *chave = n.chave;
    if (o.cStat == 0) return xmlNFe;
    return std::string("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">") + xmlNFe +
           "<protNFe versao=\"4.00\"><infProt><tpAmb>" + std::to_string(o.tpAmb) +
           "</tpAmb><verAplic>SIM-1.0</verAplic><chNFe>" + n.chave +
           "</chNFe><dhRecbto>2024-05-10T17:03:15Z</dhRecbto><nProt>135240000012345</nProt>"
           "<digVal>AAAA</digVal><cStat>" +
           std::to_string(o.cStat) +
           "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
}

struct NFCeDanfe {
    std::string xml;
    std::string qrCode;
    std::string chave;
};

/// A signed NFC-e (signed by a test certificate of its emitter) with its QR group (version 3; off line when
/// tpEmis is 9), paid in cash with change, as an nfeProc with its protocol when cStat is not 0.
inline NFCeDanfe nfceDanfe(int itens, int tpEmis = 1, int cStat = 100,
                           ConsumidorNFCe consumidor = ConsumidorNFCe::Cpf,
                           const std::string& infCpl = "PEDIDO 77 - VOLTE SEMPRE") {
    nfe::TNFe n = notaDanfe(OpcoesNotaDanfe().comItens(itens).comInfCpl(infCpl));
    paraNFCe(n, tpEmis);
    consumidorNFCe(n, consumidor);
    n.pag.detPag.at(0).vPag = n.Total.ICMSTot.vNF + nfe::Decimal::parse("5");
    n.pag.vTroco = nfe::Decimal::parse("5");
    static const crypto::TestCertificateAuthority ca("DANFE NFC-e CA", 1024);
    static const nfe::AssinadorNFe a(crypto::Pkcs12Bundle::load(
        ca.issueCompany("EMPRESA EMITENTE DE TESTES LTDA", n.Emit.CNPJCPF).pfx("x"), "x"));
    const std::string assinada = a.assinarNFe(nfe::GeradorXml().gerar(n));
    nfe::ParametrosQrCode p;
    p.assinaRsaSha1 = [](std::string_view t) { return crypto::base64(a.certificado().signSha1(t)); };
    const nfe::InfNFeSupl g = nfe::MontaInfNFeSupl(assinada, p);
    const std::string nota = nfe::InsereInfNFeSupl(assinada, g);
    if (cStat == 0) return {nota, g.qrCode, n.chave};
    return {std::string("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">") + nota +
                "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SIM-1.0</verAplic><chNFe>" +
                n.chave +
                "</chNFe><dhRecbto>2024-05-10T17:03:15Z</dhRecbto><nProt>135240000012345</nProt><cStat>" +
                std::to_string(cStat) +
                "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>",
            g.qrCode, n.chave};
}

/// The answer's infEvento group of an accepted correction letter (no xCorrecao in it).
inline std::string retInfEventoCCe(const std::string& chave, int tpAmb) {
    return "<infEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>" + std::to_string(tpAmb) +
           "</tpAmb><verAplic>SIM-1.0</verAplic><cOrgao>35</cOrgao><cStat>135</cStat>"
           "<xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" +
           chave +
           "</chNFe><tpEvento>110110</tpEvento><xEvento>Carta de Correcao</xEvento><nSeqEvento>2</nSeqEvento>"
           "<CNPJDest>11444777000161</CNPJDest><dhRegEvento>2024-05-11T12:00:00-03:00</dhRegEvento>"
           "<nProt>135240000099999</nProt></infEvento>";
}

/// procEventoNFe of a correction letter for the key, with the answer that registered it.
inline std::string procEventoCCe(const std::string& chave, const std::string& xCorrecao, int tpAmb) {
    const nfe::TEvento ev = nfe::eventoCartaCorrecao(
        chave, chave.substr(6, 14), xCorrecao, 2, nfe::DataHora::parse("2024-05-11T09:00:00-03:00"), tpAmb);
    return std::string("<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">") +
           nfe::gerarXmlEvento(ev) + "<retEvento versao=\"1.00\">" + retInfEventoCCe(chave, tpAmb) +
           "</retEvento></procEventoNFe>";
}

} // namespace kestrova::teste
