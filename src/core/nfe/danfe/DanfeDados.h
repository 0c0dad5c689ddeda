#pragma once
// What the DANFE and the correction-letter report print, read from the stored XML and already written
// as the paper shows it: amounts "1.234,56", dates "dd/mm/aaaa" in the note's own local time, CNPJ/CPF
// and CEP with their masks. The layouts draw these texts and decide nothing about the note.
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::nfe::danfe {

struct ItemDanfe {
    std::string cProd, xProd, infAdProd, NCM, CST, CFOP;
    std::string uCom, qCom, vUnCom, vProd, vDesc;
    std::string uTrib, qTrib, vUnTrib; // empty when the taxable unit and price are those of the sale
    std::string vBC, vICMS, pICMS, vBCST, vICMSST, vIPI, pIPI;
};

struct DuplicataDanfe {
    std::string nDup, dVenc, vDup;
};

struct PagamentoDanfe {
    std::string forma; // "Dinheiro", "Cartão de Crédito", ... (xPag for "Outros" when the note has it)
    std::string valor;
};

struct NotaDanfe {
    std::string chave; // the 44 characters of the key
    int tpAmb = 1, tpEmis = 1, tpNF = 1, tpImp = 1;
    std::string nNF, serie, mod; // "000.000.123", "001", "55"
    std::string natOp;
    std::string dataEmissao, dataSaida, horaSaida;
    std::string xJust, dhCont; // contingency

    std::string emitNome, emitFantasia, emitCnpjCpf, emitIE, emitIEST, emitIM, emitCNAE, emitUF;
    std::vector<std::string> emitEndereco; // the address lines of the emitter box
    std::string destNome, destCnpjCpf, destIE, destEndereco, destBairro, destCEP, destMun, destUF, destFone;

    std::string vBC, vICMS, vBCST, vST, vProd, vFrete, vSeg, vDesc, vOutro, vIPI, vNF, vTotTrib;
    std::string vICMSUFDest, vFCPUFDest, vFCP, vPIS, vCOFINS;
    bool temISSQN = false;
    std::string vServ, vBCISS, vISS;

    std::string modFrete; // "0 - Remetente" ...
    std::string transpNome, transpCnpjCpf, transpIE, transpEndereco, transpMun, transpUF;
    std::string placa, placaUF, RNTC;
    std::string qVol, esp, marca, nVol, pesoB, pesoL;

    bool temFatura = false;
    std::string nFat, vOrig, vDescFat, vLiq;
    std::vector<DuplicataDanfe> duplicatas;

    std::vector<ItemDanfe> itens;
    std::string infAdFisco, infCpl;

    // The consumer receipt (NFC-e).
    std::string dataHoraEmissao; // "dd/mm/aaaa hh:mm:ss", the note's local time
    std::string destTipo;        // "CNPJ", "CPF", "Id. Estrangeiro"; empty without a consumer
    std::vector<PagamentoDanfe> pagamentos;
    std::string vTroco;     // empty when the note has none
    std::string acrescimos; // vFrete + vSeg + vOutro; empty when zero
    std::string qrCode, urlChave;

    bool temProtocolo = false;
    int cStat = 0;
    std::string nProt, dhRecbto; // dhRecbto "dd/mm/aaaa hh:mm:ss", in the note's local time

    bool homologacao() const { return tpAmb == 2; }
    bool autorizada() const { return temProtocolo && (cStat == 100 || cStat == 150); }
    /// The protocol answers a cancellation (101, 151) or a registered cancellation event (135, 155).
    bool cancelada() const { return cStat == 101 || cStat == 151 || cStat == 135 || cStat == 155; }
};

struct EventoDanfe {
    std::string id; // "ID110110" + key + sequence
    std::string chave;
    int tpAmb = 1;
    std::string orgao, autorCnpjCpf, dhEvento, nSeqEvento, descEvento, xCorrecao, xCondUso;
    bool temCorrecao = false; // the stored file held the letter's text
    std::string cStat, xMotivo, nProt, dhRegEvento, destCnpjCpf, xEvento;
    std::string nNF, serie, mod; // from the key
    // From the note, when at hand.
    std::string emitNome, emitCnpjCpf, emitIE;
    std::vector<std::string> emitEndereco;
    std::string destNome;
};

/// Reads an NFe or nfeProc text. Throws ErroDanfe for anything else.
NotaDanfe lerNotaDanfe(std::string_view xml);
/// Reads a correction letter (procEventoNFe, envEvento/evento, retEvento or the answer's infEvento
/// group alone); `xmlNota`, when not empty, adds the emitter and recipient. Throws ErroDanfe.
EventoDanfe lerEventoDanfe(std::string_view xml, std::string_view xmlNota = {});

/// "1234.5" with `decimais` places (up to `maxDecimais` when the value holds more) as "1.234,50";
/// empty for an empty text.
std::string formatarNumero(std::string_view valor, int decimais = 2, int maxDecimais = -1);
/// The payment form of a detPag's tPag as the receipt names it ("01" "Dinheiro"); the code itself when
/// the table has no name for it.
std::string formaPagamento(std::string_view tPag);
/// The key in 11 groups of 4 separated by blanks.
std::string formatarChave(std::string_view chave);
/// 14 characters as a CNPJ mask, 11 digits as a CPF mask; anything else as it is.
std::string formatarCnpjCpf(std::string_view doc);
/// A date-time of the layout ("AAAA-MM-DDThh:mm:ss-03:00" or "...Z") moved to the UTC offset
/// given, as "dd/mm/aaaa hh:mm:ss"; an unreadable text is returned as it is.
std::string dataHoraLocal(std::string_view dataHora, int offsetMinutos);
/// The digits and upper-case letters of an Id, without its "NFe"/"ID" prefix.
std::string caracteresDoId(std::string_view id);

} // namespace kestrova::nfe::danfe
