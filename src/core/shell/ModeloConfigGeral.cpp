/*
 * Holds the general configuration window's values in four maps by form (indices, marks, texts,
 * secrets), seeded with defaults from a fixed field table. Ativar resets the defaults and loads
 * the company's Config_Geral rows, converting each stored text to its form. Confirmar converts the
 * values back, sealing secrets with the installation's key file, updates or inserts one row per
 * field and commits. The getters and the mark, text and secret setters use map::at, so a key of
 * another form or outside the table throws std::out_of_range. Setting the UF text or its index
 * keeps the other in step.
 */
#include "shell/ModeloConfigGeral.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "data/ApoioBanco.h"
#include "data/Condicao.h"
#include "data/TdtmNFE_grd.h"
#include "infra/crypto/SecretBox.h"
#include "platform/Installation.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

using F = ModeloConfigGeral::Forma;
// Rows are matched by cnpj and campo_ref; the section column is only read to keep clear of the
// engine's DANFE rows.
const char* const kTabela = "Config_Geral";
// CONFIG_GERAL.CAMPO_VALOR is 100 characters wide; a longer sealed secret goes to the long-text column.
constexpr std::size_t kLarguraValor = 100;
// The engine's DANFE section has keys of the same names as two of this window's (tamanhoDafonte,
// alturaDaLinha): this window never reads or writes the rows of that section, so that saving the
// general configuration cannot change the engine's DANFE layout.
const char* const kSecaoMotorHomonima = "DANFE";

// Each entry gives a label, the key, its form, a numeric default (an index, or nonzero for a
// checked mark), a text default and primeiroGrupo, which selects how Ativar loads the key.
std::vector<ModeloConfigGeral::Campo> montaCampos() {
    std::vector<ModeloConfigGeral::Campo> c = {
        {"Certificado", "edtCaminho", F::Texto, 0, "", true},
        {"Certificado", "edtSenha", F::Segredo, 0, "", true},
        {"Certificado", "edtNumSerie", F::Texto, 0, "", true},
        {"Geral", "rgTipoDanfe", F::Indice, 0, "", true},
        {"Geral", "rgFormaEmissao", F::Indice, 0, "", true},
        {"Geral", "contigencia_NFCE", F::Contingencia, 0, "", false},
        {"Geral", "edtLogoMarca", F::Texto, 0, "", true},
        {"Geral", "rgComponenteDanfe", F::Indice, 0, "", true},
        {"Geral", "chkOpenDanfe", F::DigitoInvertido, 1, "", true},
        {"Geral", "chkOpenEmail", F::DigitoInvertido, 1, "", true},
        {"Geral", "chkValidarXml", F::DigitoInvertido, 1, "", true},
        {"Geral", "ckSalvar", F::SimNao, 0, "", true},
        {"Geral", "edtPathLogs", F::Texto, 0, "", true},
        {"Geral", "chkVerTestes", F::SimNao, 0, "", true},
        {"Geral", "chkOcultaPreview", F::SimNao, 0, "", true},
        {"Geral", "rgMod_Imp_Danfe", F::Indice, 0, "", true},
        {"Geral", "tamanhoDafonte", F::TamanhoFonte, 1, "", false},
        {"Geral", "alturaDaLinha", F::AlturaLinha, 0, "", false},
        {"NFE - WebService", "cbUF", F::Texto, 0, "RS", true},
        {"NFE - WebService", "cbUF_Index", F::Indice, 20, "", true},
        {"NFE - WebService", "rgTipoAmb", F::Indice, 0, "", true},
        {"NFE - WebService", "ckVisualizar", F::SimNao, 0, "", true},
        {"NFE - WebService", "edtProxyHost", F::Texto, 0, "", true},
        {"NFE - WebService", "edtProxyPorta", F::Texto, 0, "", true},
        {"NFE - WebService", "edtProxyUser", F::Texto, 0, "", true},
        {"NFE - WebService", "edtProxySenha", F::Segredo, 0, "", true},
        {"NFE - WebService", "rgVersao", F::Versao, 1, "", true},
    };
    // The fourteen issuer fields are plain texts loaded in the all-rows pass.
    for (const char* chave : {"edtEmitCNPJ", "edtEmitIE", "edtEmitIM", "edtEmitRazao", "edtEmitFantasia",
                              "edtEmitFone", "edtEmitCEP", "edtEmitLogradouro", "edtEmitNumero", "edtEmitComp",
                              "edtEmitBairro", "edtEmitCodCidade", "edtEmitCidade", "edtEmitUF"})
        c.push_back({"Emitente", chave, F::Texto, 0, "", true});
    const std::vector<ModeloConfigGeral::Campo> resto = {
        {"Emitente", "rdRegimeOperacao", F::Indice, 0, "", true},
        {"Emitente", "edtTokenId", F::Texto, 0, "", true},
        {"Emitente", "edtTokenNro", F::Segredo, 0, "", true},
        {"Email", "edtSmtpHost", F::Texto, 0, "", true},
        {"Email", "edtSmtpPort", F::Texto, 0, "", true},
        {"Email", "edtSmtpUser", F::Texto, 0, "", true},
        {"Email", "edtSmtpEmail", F::Texto, 0, "", true},
        {"Email", "edtSmtpPass", F::Segredo, 0, "", true},
        {"Email", "edtEmailAssunto", F::Texto, 0, "", true},
        {"Email", "mmEmailMsg", F::Texto, 0, "", true},
        {"Email", "cbEmailSSL", F::SimNao, 0, "", true},
        {"Email", "cbRequerAutenticacao", F::SimNao, 0, "", true},
        {"NFSE - Web Service", "rgTipoAmbNFSE", F::Indice, 0, "", false},
        {"NFSE - Web Service", "ckVisualizarNFSE", F::SimNao, 0, "", false},
        {"NFSE - Web Service", "ckSalvarSoapNFSE", F::SimNao, 0, "", false},
        {"NFSE - Web Service", "edtProxyHostNFSE", F::Texto, 0, "", false},
        {"NFSE - Web Service", "edtProxyPortaNFSE", F::Texto, 0, "", false},
        {"NFSE - Web Service", "edtProxyUserNFSE", F::Texto, 0, "", false},
        {"NFSE - Web Service", "edtProxySenhaNFSE", F::Segredo, 0, "", false},
        {"NFSE - Web Service", "edtSegRetornoNfse", F::Texto, 0, "", false},
        {"NFSE - Web Service", "edtUserWebNFSE", F::Texto, 0, "", false},
        {"NFSE - Web Service", "edtSenhaWebNFSE", F::Segredo, 0, "", false},
        {"NFSE - Web Service", "chkProtServSsl20", F::SimNao, 0, "", false},
        {"NFSE - Web Service", "chkProtServSsl30", F::SimNao, 0, "", false},
        {"NFSE - Web Service", "chkProtServTls10", F::SimNao, 0, "", false},
        {"NFSE - Web Service", "chkProtServTls11", F::SimNao, 0, "", false},
        {"NFSE - Web Service", "chkProtServTls12", F::SimNao, 1, "", false},
        {"NFSE - Outras configuraçôes", "edtLogoNFSEPref", F::Texto, 0, "", false},
        {"NFSE - Outras configuraçôes", "edtLogoNFSEPrest", F::Texto, 0, "", false},
        {"NFSE - Outras configuraçôes", "EdtnomePrefeitura", F::Texto, 0, "", false},
        {"NFSE - Outras configuraçôes", "ULTIMO_LOTE_ENVIADO", F::Texto, 0, "", false},
        {"NFSE - Outras configuraçôes", "edtSerieNfse", F::Texto, 0, "", false},
        {"NFSE - Outras configuraçôes", "chkSerieNfse", F::SimNao, 0, "", false},
    };
    c.insert(c.end(), resto.begin(), resto.end());
    return c;
}

// These forms are kept as int in m_indices; ehMarca's forms are kept as bool, Segredo in
// m_segredos and Texto as text.
bool ehIndice(F f) {
    return f == F::Indice || f == F::Contingencia || f == F::Versao || f == F::TamanhoFonte || f == F::AlturaLinha;
}
bool ehMarca(F f) { return f == F::SimNao || f == F::DigitoInvertido; }

// Number of choices per index key, or 0 for any other key, so indice(chave, valor) accepts nothing
// for it; e.g. tamanhoDafonte has indices 0 to 2, stored as font sizes 6 to 8.
int itensDe(const std::string& chave) {
    static const std::map<std::string, int> itens = {
        {"rgTipoDanfe", 2},      {"rgFormaEmissao", 5}, {"rgComponenteDanfe", 2}, {"rgMod_Imp_Danfe", 2},
        {"cbUF_Index", 27},      {"rgTipoAmb", 2},      {"rdRegimeOperacao", 2},  {"rgTipoAmbNFSE", 2},
        {"contigencia_NFCE", 2}, {"rgVersao", 2},       {"tamanhoDafonte", 3},    {"alturaDaLinha", 3}};
    const auto i = itens.find(chave);
    return i == itens.end() ? 0 : i->second;
}

// The stored text read as a number the way the earlier window read it: "0" followed by the text, so
// an empty text is 0 and anything that is not a decimal fails at its key.
int numeroGuardado(const std::string& chave, const std::string& valor) {
    // E.g. "" reads as "0" = 0 and "12" as "012" = 12, while "-1" becomes "0-1", where parsing
    // stops at the minus and fails.
    const std::string t = "0" + valor;
    long long n = 0;
    const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
    // Values above INT_MAX are rejected too, as is anything too large for long long
    // (result_out_of_range).
    if (erro != std::errc() || fim != t.data() + t.size() || n > 2147483647LL)
        throw std::runtime_error("'" + valor + "' não é um valor inteiro válido (chave " + chave + ")");
    return static_cast<int>(n);
}

} // namespace

// Built on the first call and shared, so pointers returned by CampoDe stay valid for the life of
// the program.
const std::vector<ModeloConfigGeral::Campo>& ModeloConfigGeral::Campos() {
    static const std::vector<Campo> campos = montaCampos();
    return campos;
}

// Linear search with an exact, case-sensitive match (Ativar compares in upper case); nullptr for
// an unknown key.
const ModeloConfigGeral::Campo* ModeloConfigGeral::CampoDe(const std::string& chave) {
    for (const Campo& c : Campos())
        if (chave == c.chave) return &c;
    return nullptr;
}

// Indexed by cbUF_Index: 27 entries, where index 20 is "RS", matching the defaults of cbUF and
// cbUF_Index.
const std::vector<std::string>& ModeloConfigGeral::UFs() {
    static const std::vector<std::string> ufs = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                                 "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                                 "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
    return ufs;
}

ModeloConfigGeral::ModeloConfigGeral(TdtmNFE_grd& nfe, const platform::Installation& inst)
    : m_nfe(nfe), m_inst(inst) {
    // Defaults are in place from construction, so the accessors work before Ativar.
    padroes();
}

// The CNPJ is kept in ChaveCnpj's form; Ativar selects rows with it and Confirmar matches and
// writes rows with it.
void ModeloConfigGeral::empresa(const std::string& cnpj) { m_cnpj = ChaveCnpj(cnpj); }

// Every table key gets an entry in exactly one map, which lets the accessors use at() without
// checking first.
void ModeloConfigGeral::padroes() {
    m_indices.clear();
    m_marcados.clear();
    m_textos.clear();
    m_segredos.clear();
    for (const Campo& c : Campos()) {
        if (ehIndice(c.forma))
            m_indices[c.chave] = c.padrao;
        else if (ehMarca(c.forma))
            m_marcados[c.chave] = c.padrao != 0;
        else if (c.forma == F::Segredo)
            m_segredos[c.chave] = crypto::SecretString();
        else
            m_textos[c.chave] = c.padraoTexto;
    }
}

// Converts one stored text into the field's form; a non-number in an index or digit field throws,
// while unusable font and line sizes leave the current index.
void ModeloConfigGeral::carrega(const Campo& c, const std::string& valor, const std::string& memo) {
    const std::string chave = c.chave;
    switch (c.forma) {
    case F::Texto:
        // Goes through texto() so that edtNumSerie is upper-cased and cbUF updates its index.
        texto(chave, valor);
        break;
    case F::Segredo: {
        // A sealed value too long for the short column lives in the long one.
        const std::string& guardado = valor.empty() ? memo : valor;
        // An unsealed value, empty included, is kept as the stored text.
        if (!crypto::SecretBox::isSealed(guardado)) {
            m_segredos[chave] = guardado;
            break;
        }
        try {
            m_segredos[chave] =
                crypto::SecretBox::load(crypto::SecretBox::defaultKeyFile(m_inst.home)).open(guardado);
        } catch (const std::exception& e) {
            // Any failure to load the key file or open the value becomes a runtime_error naming
            // the key, which ends Ativar.
            throw std::runtime_error("segredo guardado não pôde ser aberto (chave " + chave + "): " + e.what());
        }
        break;
    }
    case F::SimNao:
        m_marcados[chave] = EhSim(valor);
        break;
    case F::DigitoInvertido:
        // A stored digit 0 means checked: "0" or empty gives true, "1" gives false.
        m_marcados[chave] = numeroGuardado(chave, valor) == 0;
        break;
    case F::Indice:
        indice(chave, numeroGuardado(chave, valor));
        break;
    case F::Contingencia:
        // Only exactly "SIM" selects index 1; any other text, lower case included, gives 0.
        m_indices[chave] = valor == "SIM" ? 1 : 0;
        break;
    case F::Versao:
        // "200" is index 0; any other text, empty included, is index 1, which Confirmar writes
        // back as "310".
        m_indices[chave] = valor == "200" ? 0 : 1;
        break;
    case F::TamanhoFonte: {
        const int n = numeroGuardado(chave, valor);
        // A stored 8 gives index 2; 0 or empty leaves the current index, and 5 gives -1, which
        // indice ignores.
        if (n > 0) indice(chave, n - 6);
        break;
    }
    case F::AlturaLinha: {
        const int n = numeroGuardado(chave, valor);
        // Only the three sizes map, e.g. 25 gives 1; any other number keeps the index already set.
        if (n == 20 || n == 25 || n == 30) m_indices[chave] = (n - 20) / 5;
        break;
    }
    }
}

// A throw from carrega leaves the model partly loaded, with defaults for the fields not reached.
void ModeloConfigGeral::Ativar() {
    padroes();
    // Every row of the company, whatever its section but the engine's DANFE one.
    auto rows = m_nfe.Seleciona(kTabela, data::IgualOuVazio("cnpj", m_cnpj));
    struct Linha {
        std::string chave, valor, memo;
    };
    // Rows are collected first so that the second pass can look keys up again.
    std::vector<Linha> lidas;
    for (; !rows.Fim(); rows.Proximo()) {
        // The section is compared in upper case, so any capitalization of DANFE is skipped.
        if (Maiusculas(rows.Texto("sessao_referencia")) == kSecaoMotorHomonima) continue;
        lidas.push_back(Linha{Maiusculas(rows.Texto("campo_ref")), rows.Texto("campo_valor"), rows.Texto("campo_memo")});
    }
    // Keys compared in upper case; later rows of the same key win.
    for (const Linha& l : lidas)
        for (const Campo& c : Campos())
            if (c.primeiroGrupo && l.chave == Maiusculas(c.chave)) carrega(c, l.valor, l.memo);

    // An empty sender address takes the SMTP user, so Confirmar then writes that user as
    // edtSmtpEmail.
    if (m_textos["edtSmtpEmail"].empty()) m_textos["edtSmtpEmail"] = m_textos["edtSmtpUser"];

    // The other keys as a single read finds them: the first row of the key.
    auto primeira = [&](const char* chave) -> const Linha* {
        const std::string k = Maiusculas(chave);
        for (const Linha& l : lidas)
            if (l.chave == k) return &l;
        return nullptr;
    };
    const Linha* protocolo = primeira("chkProtServSsl20");
    // The five protocol checkboxes load only when chkProtServSsl20's first row has a value;
    // otherwise they keep their defaults, with only Tls12 checked.
    const bool comProtocolos = protocolo && !protocolo->valor.empty();
    for (const Campo& c : Campos()) {
        if (c.primeiroGrupo) continue;
        const std::string chave = c.chave;
        // rfind at position 0 tests for the prefix.
        if (chave.rfind("chkProtServ", 0) == 0 && !comProtocolos) continue;
        const Linha* l = primeira(c.chave);
        // A key with no row loads from empty text: texts and secrets become empty, rgTipoAmbNFSE
        // and contigencia_NFCE become 0, and the font and line sizes keep their defaults.
        carrega(c, l ? l->valor : std::string(), l ? l->memo : std::string());
    }
}

bool ModeloConfigGeral::Confirmar() {
    // Confirmar uses loadOrCreate, while carrega uses load.
    const auto caixa = crypto::SecretBox::loadOrCreate(crypto::SecretBox::defaultKeyFile(m_inst.home));
    for (const Campo& c : Campos()) {
        const std::string chave = c.chave;
        std::string valor, memo;
        switch (c.forma) {
        case F::Texto:
            valor = m_textos.at(chave);
            break;
        case F::Segredo: {
            const auto& s = m_segredos.at(chave);
            // An empty secret is written as an empty text, not sealed.
            if (!s.empty()) valor = caixa.seal(s.view());
            // A sealed text over 100 characters moves to memo, leaving the short column empty,
            // which is how carrega knows to read memo.
            if (valor.size() > kLarguraValor) std::swap(valor, memo);
            break;
        }
        case F::SimNao:
            valor = SimNao(m_marcados.at(chave));
            break;
        case F::DigitoInvertido:
            // The inverse of carrega: checked writes "0".
            valor = m_marcados.at(chave) ? "0" : "1";
            break;
        case F::Indice:
            valor = std::to_string(m_indices.at(chave));
            break;
        case F::Contingencia:
            valor = m_indices.at(chave) == 1 ? "SIM" : "NAO";
            break;
        case F::Versao:
            valor = m_indices.at(chave) == 0 ? "200" : "310";
            break;
        case F::TamanhoFonte:
            // Index 2 writes 8 here, and 20 + 5 * 2 = 30 for the line height below.
            valor = std::to_string(m_indices.at(chave) + 6);
            break;
        case F::AlturaLinha:
            valor = std::to_string(20 + 5 * m_indices.at(chave));
            break;
        }
        // As Grava_Valor_Referencia, but never on the rows of the engine's section of the same key.
        const std::string ref = Maiusculas(chave);
        data::Condicao condicao("cnpj = ? and campo_ref = ? and (sessao_referencia is null or sessao_referencia <> ?)",
                                {m_cnpj, ref, std::string(kSecaoMotorHomonima)});
        // Updates when a matching row exists and inserts otherwise; memo is written on update only
        // for secrets, but on every insert.
        if (m_nfe.SelectFile("1", kTabela, condicao)) {
            data::Atribuicoes a = data::Atribuicoes::Valor("Campo_Valor", valor);
            if (c.forma == F::Segredo) a.E("Campo_memo", memo);
            m_nfe.UPDATEFILE(kTabela, a, condicao);
        } else {
            // The inserted row has no section value, which the condition above treats as not
            // DANFE.
            m_nfe.INSERTFILE(kTabela, {"Campo_Ref", ref, "cnpj", m_cnpj, "Campo_Valor", valor, "Campo_memo", memo});
        }
        // Clears the local copies of the written value before the next field.
        crypto::wipe(valor);
        crypto::wipe(memo);
    }
    // Nothing is committed until every field is written; the result is the commit's.
    return m_nfe.dtmNFECommit();
}

int ModeloConfigGeral::indice(const std::string& chave) const { return m_indices.at(chave); }

void ModeloConfigGeral::indice(const std::string& chave, int valor) {
    // An index outside the list selects nothing new.
    if (valor < 0 || valor >= itensDe(chave)) return;
    m_indices.at(chave) = valor;
    // Keeps the UF text in step with its index; e.g. 20 sets cbUF to "RS".
    if (chave == "cbUF_Index") m_textos.at("cbUF") = UFs()[static_cast<std::size_t>(valor)];
}

bool ModeloConfigGeral::marcado(const std::string& chave) const { return m_marcados.at(chave); }
void ModeloConfigGeral::marcado(const std::string& chave, bool valor) { m_marcados.at(chave) = valor; }

const std::string& ModeloConfigGeral::texto(const std::string& chave) const { return m_textos.at(chave); }

void ModeloConfigGeral::texto(const std::string& chave, const std::string& valor) {
    // edtNumSerie is stored in upper case; every other text is stored as given.
    m_textos.at(chave) = chave == "edtNumSerie" ? Maiusculas(valor) : valor;
    if (chave == "cbUF") {
        const auto& ufs = UFs();
        const auto i = std::find(ufs.begin(), ufs.end(), valor);
        // A UF not in the list changes the text but leaves the index where it was.
        if (i != ufs.end()) m_indices.at("cbUF_Index") = static_cast<int>(i - ufs.begin());
    }
}

// Tells whether a secret is set, without returning its text.
bool ModeloConfigGeral::temSegredo(const std::string& chave) const { return !m_segredos.at(chave).empty(); }

void ModeloConfigGeral::segredo(const std::string& chave, const std::string& valor) {
    // Writes into the existing entry, so a key that is not a secret throws.
    m_segredos.at(chave) = valor;
}

} // namespace kestrova
