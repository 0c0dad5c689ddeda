-- The maker's update database as far as the program reads and writes it, for the tests.
-- The installations' account needs no more than:
--   SELECT on atualiza_nfe and cliente, UPDATE (tipo_cer, val_cer) on cliente,
--   INSERT on atualiza_nfe_cnpj and atendimento.
CREATE TABLE atualiza_nfe (
  Id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  data_at DATE,
  descricao VARCHAR(50),
  memo_operacao MEDIUMTEXT,
  memo_quem TEXT,
  at_ativa INT,
  versao_at VARCHAR(10),
  release_at VARCHAR(5),
  -- Base64 Ed25519 signature of the record by the maker's key (kestrova-publica registro).
  assinatura TEXT
) DEFAULT CHARSET = utf8mb4;

CREATE TABLE cliente (
  Id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  cnpjcpf VARCHAR(18) NOT NULL,
  nome VARCHAR(60),
  tipo_cer VARCHAR(2),
  val_cer DATE,
  KEY cliente_cnpjcpf (cnpjcpf)
) DEFAULT CHARSET = utf8mb4;

CREATE TABLE atualiza_nfe_cnpj (
  Id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  id_at INT NOT NULL,
  at_ok VARCHAR(100),
  log_ok_at INT,
  data_execucao DATETIME,
  cnpj VARCHAR(18)
) DEFAULT CHARSET = utf8mb4;

CREATE TABLE atendimento (
  Id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  idCliente INT,
  contato VARCHAR(60),
  dataAbertura DATE,
  horaAbertura TIME,
  idTipo INT,
  idForma INT,
  solicitacao TEXT,
  idStatus INT,
  idTecnicoAbertura INT,
  idTecnicoConclusao INT,
  dataConclusao DATE,
  horaConclusao TIME,
  dataCadastro DATE,
  idUsuarioCadastro INT
) DEFAULT CHARSET = utf8mb4;
