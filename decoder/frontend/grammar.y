/* The SAOL grammar. Each action builds a plain record of frontend/tree.h; each error production reports
   its message at the cursor and lets the parse go on. */
%{
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <string>

#include "frontend/parser.h"
#include "frontend/tree_build.h"
%}

%code requires {
#include "frontend/tree.h"
struct parser_state;
}

%define api.token.prefix {TOK_}
%parse-param {parser_state& ps}
%lex-param {parser_state& ps}

%code {
static int yylex(YYSTYPE* lval, parser_state& ps);
/* The error productions say what went wrong; the one message of the parser's own is a nesting too deep
   for its stacks, which must not pass as success. */
static void yyerror(parser_state& ps, const char* msg) {
  if (std::string(msg) == "memory exhausted") report_at_cursor(ps.lex, "Orchestra nested too deeply to parse.");
}
/* The passes after the parse walk the tree recursively, one call per level of nesting; this bound on
   the parser's stacks keeps every such walk well inside the process stack. */
#define YYMAXDEPTH 5000
/* The stacks start at their full size, in yyparse's own frame: a stack grown on the heap would be lost
   when a fatal error (an over-long token) throws out of the parse. */
#define YYINITDEPTH YYMAXDEPTH
#define ARENA (ps.orc.arena)
#define LINE (ps.lex.line_number)
/* An error production reports its message when it is reduced for an error, but not again while no token
   has been shifted since: a lookahead that cannot be used after the error is dropped, and the parser
   then reduces the error production once more before it reads the next token (the dropped one is gone,
   so yychar is empty only then). One mistake thus gives one message, however many tokens are skipped. */
#define ERR(msg) do { if (!(yyerrstatus == 3 && yychar == TOK_YYEMPTY)) report_at_cursor(ps.lex, msg); } while (0)
}

%define api.pure full
%expect 1   /* table IDENT: a table declaration is preferred over a table-variable declaration */

%union {
  const std::string* text;
  int tok;
  instr_decl* instr;
  opcode_decl* op;
  template_decl* tmpl;
  global_list* glist;
  global_decl* gdecl;
  block* blk;
  statement* stmt;
  expr* ex;
  exprlist* elist;
  terminal* term;
  terminal_list* tlist;
  map_block* mblk;
  name_list* nlist;
  name_item* nitem;
  param_list* plist;
  param_decl* pdecl;
  var_decl_list* vlist;
  var_decl* vdecl;
  table_decl* tdecl;
}

/* ORDER TOKENS: the numbers are the lexer's. */
%token <text> IDENT 257 INTGR 258 NUMBER 259 STRCONST 260
%token AOPCODE 261 ELSE 262 EXPORTS 263 EXTEND 264 GLOBAL 265 IF 266 IMPORTS 267 INCHANNELS 268
%token INTERP 269 INSTR 270 IOPCODE 271 IVAR 272 TABLE 273 KOPCODE 274 KRATE 275 KSIG 276 ASIG 277
%token MAP 278 OPARRAY 279 OPCODE 280 OUTBUS 281 OUTCHANNELS 282 OUTPUT 283 ROUTE 284 SEND 285
%token SEQUENCE 286 SRATE 287 TEMPLATE 288 TURNOFF 289 WHILE 290 WITH 291 XSIG 292 AND 293 OR 294
%token GEQ 295 LEQ 296 NEQ 297 EQEQ 298 MINUS 299 STAR 300 SPATIALIZE 301 SASBF 302 TABLEMAP 303
%token SLASH 304 PLUS 305 GT 306 LT 307 Q 308 COL 309 LP 310 RP 311 LC 312 RC 313 LB 314 RB 315
%token SEM 316 COM 317 EQ 318 RETURN 319 NOT 320 ARRAYREF 321 OPCALL 322 IMPEXP 323 VARDECL 324
%token NOTAG 325 SPECIALOP 326 PRESET 327 UNOT 328 UMINUS 329 HIGHEST 330

%left Q COL
%left OR
%left AND
%left EQEQ NEQ
%left LT GT LEQ GEQ
%left PLUS MINUS
%left STAR SLASH
%precedence NOT

%type <instr> instrdecl
%type <op> opcodedecl
%type <tmpl> templatedecl
%type <tlist> miditag int_list terminal_list
%type <mblk> mapblock
%type <term> terminal
%type <glist> globalblock
%type <gdecl> globaldef rtparam routedef senddef seqdef
%type <blk> block
%type <stmt> statement
%type <ex> lvalue expr const
%type <elist> exprlist exprstrlist
%type <nlist> identlist namelist
%type <nitem> name
%type <plist> paramlist
%type <pdecl> paramdecl
%type <vlist> vardecls opvardecls
%type <vdecl> vardecl opvardecl
%type <tdecl> tabledecl
%type <tok> stype otype taglist optype

%start orcfile

%%

orcfile : proclist
        ;

proclist : proclist instrdecl
             { if ($2) { ps.orc.instrs.push_back($2); util::print(*ps.lex.sink, "Read instr %s.\n", $2->name.c_str()); } }
         | proclist opcodedecl
             { if ($2) { ps.orc.opcodes.push_back($2); util::print(*ps.lex.sink, "Read opcode %s.\n", $2->name.c_str()); } }
         | proclist globaldecl   { util::print(*ps.lex.sink, "Read global block.\n"); }
         | proclist templatedecl { if ($2 && ps.hooks.template_decl_read) ps.hooks.template_decl_read($2); }
         | %empty
         | error { ERR("Expected 'global', 'opcode, 'template', or 'instr'."); }
         ;

instrdecl : INSTR IDENT LP identlist RP miditag LC vardecls block RC
              { $$ = new_instr_decl(ARENA, *$2, $4, $6, $8, $9, LINE); }
          | INSTR IDENT LP identlist RP miditag error { ERR("'{' expected."); $$ = nullptr; }
          | INSTR IDENT LP identlist error { ERR("')' expected."); $$ = nullptr; }
          | INSTR IDENT error { ERR("'(' expected."); $$ = nullptr; }
          | INSTR error { ERR("Instrument name expected."); $$ = nullptr; }
          ;

miditag : PRESET int_list { $$ = $2; }
        | %empty { $$ = nullptr; }
        | PRESET error { ERR("Bad preset tag."); $$ = nullptr; }
        ;

int_list : int_list INTGR { $$ = $1; $$->add(new_terminal(ARENA, NUMBER, *$2)); }
         | INTGR { $$ = ARENA.make<terminal_list>(); $$->add(new_terminal(ARENA, NUMBER, *$1)); }
         ;

opcodedecl : optype IDENT LP paramlist RP LC opvardecls block RC
               { $$ = new_opcode_decl(ARENA, $1, *$2, $4, $7, $8, LINE); }
           | optype IDENT LP paramlist RP error { ERR("'{' expected."); $$ = nullptr; }
           | optype IDENT error { ERR("'(' expected."); $$ = nullptr; }
           | optype error { ERR("Opcode name expected."); $$ = nullptr; }
           ;

globaldecl : GLOBAL LC globalblock RC { if (ps.hooks.global_block) ps.hooks.global_block($3); }
           | GLOBAL error { ERR("'{' expected."); }
           ;

templatedecl
  : TEMPLATE LT identlist GT PRESET mapblock LP identlist RP MAP LC identlist RC WITH LC mapblock RC
    LC vardecls block RC
      { $$ = new_template_decl(ARENA, $3, $8, $12, $16, $19, $20, $6, LINE); }
  | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC WITH LC mapblock RC
    LC vardecls block RC
      { $$ = new_template_decl(ARENA, $3, $6, $10, $14, $17, $18, nullptr, LINE); }
  | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC WITH LC mapblock RC error
      { ERR("'{' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC WITH error
      { ERR("'{' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist GT LP identlist RP MAP error
      { ERR("'{' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist GT LP identlist error
      { ERR("')' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist GT error
      { ERR("'(' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC WITH LC mapblock error
      { ERR("'}' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist error
      { ERR("'}' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist GT LP identlist RP MAP LC identlist RC error
      { ERR("'with' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist GT LP identlist RP error
      { ERR("'map' expected."); $$ = nullptr; }
  | TEMPLATE LT identlist error
      { ERR("'>' expected."); $$ = nullptr; }
  | TEMPLATE error
      { ERR("'<' expected."); $$ = nullptr; }
  ;

mapblock : mapblock COM LT terminal_list GT { $$ = $1; $$->add($4); }
         | LT terminal_list GT { $$ = ARENA.make<map_block>(); $$->add($2); }
         | %empty { report_at_cursor(ps.lex, "Empty map block not allowed."); $$ = ARENA.make<map_block>(); }
         | mapblock COM LT error { ERR("Bad list in mapblock."); $$ = $1; }
         | mapblock COM LT terminal_list error { ERR("Bad list in mapblock."); $$ = $1; }
         | mapblock error { ERR("',' expected."); $$ = $1; }
         ;

terminal_list : terminal_list COM terminal { $$ = $1; $$->add($3); }
              | terminal { $$ = ARENA.make<terminal_list>(); $$->add($1); }
              | terminal_list COM error { ERR("Expected another value."); $$ = $1; }
              ;

terminal : IDENT { $$ = new_terminal(ARENA, IDENT, *$1); }
         | const { $$ = $1->term; }
         | STRCONST { $$ = new_terminal(ARENA, STRCONST, *$1); }
         ;

globalblock : globalblock globaldef { $$ = $1; if ($2) $$->add($2); }
            | %empty { $$ = ARENA.make<global_list>(); }
            ;

globaldef : rtparam
          | vardecl { $$ = nullptr; if ($1) { $$ = new_global_decl(ARENA, VARDECL, LINE); $$->vardecl = $1; } }
          | routedef
          | senddef
          | seqdef
          | error { ERR("Bad global declaration"); $$ = nullptr; }
          ;

rtparam : SRATE INTGR SEM { $$ = new_rtparam(ARENA, SRATE, *$2, LINE); }
        | KRATE INTGR SEM { $$ = new_rtparam(ARENA, KRATE, *$2, LINE); }
        | INCHANNELS INTGR SEM { $$ = new_rtparam(ARENA, INCHANNELS, *$2, LINE); }
        | OUTCHANNELS INTGR SEM { $$ = new_rtparam(ARENA, OUTCHANNELS, *$2, LINE); }
        | INTERP INTGR SEM { $$ = new_rtparam(ARENA, INTERP, *$2, LINE); }
        | SRATE INTGR error { ERR("';' expected."); $$ = nullptr; }
        | KRATE INTGR error { ERR("';' expected."); $$ = nullptr; }
        | INCHANNELS INTGR error { ERR("';' expected."); $$ = nullptr; }
        | OUTCHANNELS INTGR error { ERR("';' expected."); $$ = nullptr; }
        | INTERP INTGR error { ERR("';' expected."); $$ = nullptr; }
        | SRATE error { ERR("Sampling rate expected."); $$ = nullptr; }
        | KRATE error { ERR("Control rate expected."); $$ = nullptr; }
        | INCHANNELS error { ERR("# input channels expected."); $$ = nullptr; }
        | OUTCHANNELS error { ERR("# output channels expected."); $$ = nullptr; }
        | INTERP error { ERR("Interpolation parameter expected."); $$ = nullptr; }
        ;

routedef : ROUTE LP IDENT COM identlist RP SEM
             { $$ = new_global_decl(ARENA, ROUTE, LINE);
               $$->route = ARENA.make<route_decl>(); $$->route->bus = *$3; $$->route->instrs = $5; }
         | ROUTE LP IDENT COM identlist error { ERR("')' expected."); $$ = nullptr; }
         | ROUTE LP IDENT COM identlist RP error { ERR("';' expected."); $$ = nullptr; }
         | ROUTE error { ERR("'(' expected."); $$ = nullptr; }
         | ROUTE LP IDENT error { ERR("',' expected (instrument required)"); $$ = nullptr; }
         ;

senddef : SEND LP IDENT SEM exprlist SEM identlist RP SEM
            { $$ = new_global_decl(ARENA, SEND, LINE);
              $$->send = ARENA.make<send_decl>(); $$->send->instr = *$3; $$->send->args = $5;
              $$->send->busses = $7; }
        | SEND LP IDENT SEM exprlist SEM identlist error { ERR("')' expected."); $$ = nullptr; }
        | SEND LP IDENT SEM exprlist error { ERR("';' expected."); $$ = nullptr; }
        | SEND LP IDENT error { ERR("';' expected."); $$ = nullptr; }
        | SEND error { ERR("'(' expected."); $$ = nullptr; }
        | SEND LP error { ERR("Instrument expected."); $$ = nullptr; }
        ;

seqdef : SEQUENCE LP identlist RP SEM
           { $$ = new_global_decl(ARENA, SEQUENCE, LINE);
             $$->seq = ARENA.make<sequence_decl>(); $$->seq->instrs = $3; }
       | SEQUENCE LP identlist RP error { ERR("';' expected."); $$ = nullptr; }
       | SEQUENCE error { ERR("'(' expected."); $$ = nullptr; }
       | SEQUENCE LP error { ERR("List of instruments expected."); $$ = nullptr; }
       ;

block : block statement { $$ = $1; if ($2) $$->add($2); }
      | %empty { $$ = ARENA.make<block>(); }
      ;

statement : lvalue EQ expr SEM { $$ = new_statement(ARENA, EQ, $3, nullptr, LINE); $$->lhs = $1; }
          | expr SEM { $$ = new_statement(ARENA, EQ, $1, nullptr, LINE); }
          | IF LP expr RP LC block RC { $$ = new_statement(ARENA, IF, $3, $6, LINE); }
          | IF LP expr RP LC block RC ELSE LC block RC
              { $$ = new_statement(ARENA, ELSE, $3, $6, LINE); $$->else_code = $10; }
          | WHILE LP expr RP LC block RC { $$ = new_statement(ARENA, WHILE, $3, $6, LINE); }
          | INSTR IDENT LP exprlist RP SEM
              { $$ = new_statement(ARENA, INSTR, nullptr, nullptr, LINE); $$->iname = *$2; $$->params = $4; }
          | OUTPUT LP exprlist RP SEM
              { $$ = new_statement(ARENA, OUTPUT, nullptr, nullptr, LINE); $$->params = $3; }
          | SPATIALIZE LP exprlist RP SEM
              { $$ = new_statement(ARENA, SPATIALIZE, nullptr, nullptr, LINE); $$->params = $3; }
          | OUTBUS LP IDENT COM exprlist RP SEM
              { $$ = new_statement(ARENA, OUTBUS, nullptr, nullptr, LINE); $$->bus = *$3; $$->params = $5; }
          | EXTEND LP expr RP SEM { $$ = new_statement(ARENA, EXTEND, $3, nullptr, LINE); }
          | TURNOFF SEM { $$ = new_statement(ARENA, TURNOFF, nullptr, nullptr, LINE); }
          | RETURN LP exprlist RP SEM
              { $$ = new_statement(ARENA, RETURN, nullptr, nullptr, LINE); $$->params = $3; }
          | IF LP expr error { ERR("')' expected."); $$ = nullptr; }
          | WHILE LP expr error { ERR("')' expected."); $$ = nullptr; }
          | INSTR IDENT LP exprlist error { ERR("')' expected."); $$ = nullptr; }
          | OUTPUT LP exprlist error { ERR("')' expected."); $$ = nullptr; }
          | SPATIALIZE LP exprlist error { ERR("')' expected."); $$ = nullptr; }
          | OUTBUS LP IDENT COM exprlist error { ERR("')' expected."); $$ = nullptr; }
          | EXTEND LP expr error { ERR("')' expected."); $$ = nullptr; }
          | RETURN LP exprlist error { ERR("')' expected."); $$ = nullptr; }
          | IF error { ERR("'(' expected."); $$ = nullptr; }
          | WHILE error { ERR("'(' expected."); $$ = nullptr; }
          | INSTR IDENT error { ERR("'(' expected."); $$ = nullptr; }
          | OUTPUT error { ERR("'(' expected."); $$ = nullptr; }
          | SPATIALIZE error { ERR("'(' expected."); $$ = nullptr; }
          | OUTBUS error { ERR("'(' expected."); $$ = nullptr; }
          | EXTEND error { ERR("'(' expected."); $$ = nullptr; }
          | RETURN error { ERR("'(' expected."); $$ = nullptr; }
          | INSTR error { ERR("Instrument name expected."); $$ = nullptr; }
          | lvalue EQ expr error { ERR("';' expected."); $$ = nullptr; }
          | expr error { ERR("';' expected."); $$ = nullptr; }
          | INSTR IDENT LP exprlist RP error { ERR("';' expected."); $$ = nullptr; }
          | OUTPUT LP exprlist RP error { ERR("';' expected."); $$ = nullptr; }
          | SPATIALIZE LP exprlist RP error { ERR("';' expected."); $$ = nullptr; }
          | OUTBUS LP IDENT COM exprlist RP error { ERR("';' expected."); $$ = nullptr; }
          | EXTEND LP expr RP error { ERR("';' expected."); $$ = nullptr; }
          | TURNOFF error { ERR("';' expected."); $$ = nullptr; }
          | RETURN LP exprlist RP error { ERR("';' expected."); $$ = nullptr; }
          | IF LP expr RP error { ERR("'{}' required for 'if'."); $$ = nullptr; }
          | IF LP expr RP LC block RC ELSE error { ERR("'{}' required for 'else'."); $$ = nullptr; }
          | WHILE LP expr RP error { ERR("'{}' required for 'while'."); $$ = nullptr; }
          | OUTBUS LP error { ERR("Bus name expected."); $$ = nullptr; }
          | OUTBUS LP IDENT error { ERR("',' expected."); $$ = nullptr; }
          | AOPCODE error { ERR("No matching '}' for previous block"); $$ = nullptr; }
          | IOPCODE error { ERR("No matching '}' for previous block"); $$ = nullptr; }
          | OPCODE error { ERR("No matching '}' for previous block"); $$ = nullptr; }
          | KOPCODE error { ERR("No matching '}' for previous block"); $$ = nullptr; }
          | GLOBAL error { ERR("No matching '}' for previous block"); $$ = nullptr; }
          /* A statement that cannot start: after the message the parse goes on with the next token
             that can start a statement or end the block. */
          | error { ERR("Bad lvalue in expression"); $$ = nullptr; }
          ;

lvalue : IDENT { $$ = new_ident_expr(ARENA, *$1, LINE); }
       | IDENT LB expr RB { $$ = new_ident_expr(ARENA, *$1, LINE); $$->kind = ARRAYREF; $$->op1 = $3; }
       | IDENT LB expr error { ERR("']' expected."); $$ = nullptr; }
       ;

identlist : identlist COM IDENT { $$ = $1; $$->add(new_name_item(ARENA, *$3, 1, LINE)); }
          | IDENT { $$ = ARENA.make<name_list>(); $$->add(new_name_item(ARENA, *$1, 1, LINE)); }
          | %empty { $$ = ARENA.make<name_list>(); }
          | identlist COM error { ERR("Expected another identifier."); $$ = $1; }
          ;

paramlist : paramlist COM paramdecl { $$ = $1; if ($3) $$->add($3); }
          | paramdecl { $$ = ARENA.make<param_list>(); if ($1) $$->add($1); }
          | %empty { $$ = ARENA.make<param_list>(); }
          | paramlist COM error { ERR("Bad parameter in list."); $$ = $1; }
          ;

vardecls : vardecls vardecl { $$ = $1; if ($2) $$->add($2); }
         | %empty { $$ = ARENA.make<var_decl_list>(); }
         ;

vardecl : taglist stype namelist SEM { $$ = new_var_decl(ARENA, $2, $1, $3, LINE); }
        | stype namelist SEM { $$ = new_var_decl(ARENA, $1, NOTAG, $2, LINE); }
        | tabledecl SEM { $$ = new_var_decl(ARENA, TABLE, NOTAG, nullptr, LINE); $$->table = $1; }
        | TABLEMAP IDENT LP identlist RP SEM
            { $$ = new_var_decl(ARENA, TABLEMAP, NOTAG, $4, LINE); $$->tablemap_name = *$2; }
        | taglist stype error { ERR("Variable name(s) expected."); $$ = nullptr; }
        | stype error { ERR("Variable name(s) expected."); $$ = nullptr; }
        | taglist error { ERR("Type name expected."); $$ = nullptr; }
        | TABLEMAP error { ERR("Table map name expected."); $$ = nullptr; }
        | taglist stype namelist error { ERR("';' expected."); $$ = nullptr; }
        | stype namelist error { ERR("';' expected."); $$ = nullptr; }
        | tabledecl error { ERR("';' expected."); $$ = nullptr; }
        | TABLEMAP IDENT LP identlist RP error { ERR("';' expected."); $$ = nullptr; }
        | TABLEMAP IDENT LP identlist error { ERR("')' expected."); $$ = nullptr; }
        | TABLEMAP IDENT error { ERR("'(' expected."); $$ = nullptr; }
        ;

opvardecls : opvardecls opvardecl { $$ = $1; if ($2) $$->add($2); }
           | %empty { $$ = ARENA.make<var_decl_list>(); }
           ;

opvardecl : taglist otype namelist SEM { $$ = new_var_decl(ARENA, $2, $1, $3, LINE); }
          | otype namelist SEM { $$ = new_var_decl(ARENA, $1, NOTAG, $2, LINE); }
          | tabledecl SEM { $$ = new_var_decl(ARENA, TABLE, NOTAG, nullptr, LINE); $$->table = $1; }
          | taglist otype error { ERR("Variable name(s) expected."); $$ = nullptr; }
          | otype error { ERR("Variable name(s) expected."); $$ = nullptr; }
          | taglist error { ERR("Type name expected."); $$ = nullptr; }
          | taglist otype namelist error { ERR("';' expected."); $$ = nullptr; }
          | otype namelist error { ERR("';' expected."); $$ = nullptr; }
          | tabledecl error { ERR("';' expected."); $$ = nullptr; }
          ;

paramdecl : otype name { $$ = nullptr; if ($2) { $$ = ARENA.make<param_decl>(); $$->type = $1; $$->name = $2; $$->line = LINE; } }
          | otype error { ERR("Parameter name expected."); $$ = nullptr; }
          ;

namelist : namelist COM name { $$ = $1; if ($3) $$->add($3); }
         | name { $$ = ARENA.make<name_list>(); if ($1) $$->add($1); }
         | namelist COM error { ERR("Variable name expected."); $$ = $1; }
         ;

name : IDENT { $$ = new_name_item(ARENA, *$1, 1, LINE); }
     | IDENT LB INTGR RB { $$ = new_name_item(ARENA, *$1, decimal_value(*$3), LINE); }
     | IDENT LB INCHANNELS RB { $$ = new_name_item(ARENA, *$1, -1, LINE); }
     | IDENT LB OUTCHANNELS RB { $$ = new_name_item(ARENA, *$1, -2, LINE); }
     | IDENT LB expr error { ERR("']' expected."); $$ = nullptr; }
     ;

stype : IVAR { $$ = IVAR; }
      | KSIG { $$ = KSIG; }
      | ASIG { $$ = ASIG; }
      | TABLE { $$ = TABLE; }
      | OPARRAY { $$ = OPARRAY; }
      ;

otype : XSIG { $$ = XSIG; }
      | stype
      ;

tabledecl : TABLE IDENT LP IDENT COM exprstrlist RP
              { $$ = ARENA.make<table_decl>(); $$->name = *$2; $$->gen = *$4; $$->args = $6; $$->line = LINE; }
          | TABLE IDENT LP error { ERR("Table generator expected."); $$ = nullptr; }
          | TABLE IDENT LP IDENT COM exprstrlist error { ERR("')' expected."); $$ = nullptr; }
          | TABLE IDENT error { ERR("'(' expected."); $$ = nullptr; }
          | TABLE IDENT LP IDENT error { ERR("',' expected."); $$ = nullptr; }
          ;

taglist : IMPORTS { $$ = IMPORTS; }
        | EXPORTS { $$ = EXPORTS; }
        | IMPORTS EXPORTS { $$ = IMPEXP; }
        | EXPORTS IMPORTS { $$ = IMPEXP; }
        ;

optype : AOPCODE { $$ = AOPCODE; }
       | KOPCODE { $$ = KOPCODE; }
       | IOPCODE { $$ = IOPCODE; }
       | OPCODE { $$ = OPCODE; }
       ;

expr : IDENT { $$ = new_ident_expr(ARENA, *$1, LINE); }
     | const
     | IDENT LB expr RB { $$ = new_ident_expr(ARENA, *$1, LINE); $$->kind = ARRAYREF; $$->op1 = $3; }
     | SASBF LP exprlist RP { $$ = new_expr(ARENA, nullptr, nullptr, nullptr, SASBF, LINE); $$->args = $3; }
     | IDENT LP exprlist RP { $$ = new_ident_expr(ARENA, *$1, LINE); $$->kind = OPCALL; $$->args = $3; }
     | IDENT LB expr RB LP exprlist RP
         { $$ = new_ident_expr(ARENA, *$1, LINE); $$->kind = OPARRAY; $$->op1 = $3; $$->args = $6; }
     | expr Q expr COL expr { $$ = new_expr(ARENA, $1, $3, $5, Q, LINE); }
     | expr LEQ expr { $$ = new_expr(ARENA, $1, $3, nullptr, LEQ, LINE); }
     | expr GEQ expr { $$ = new_expr(ARENA, $1, $3, nullptr, GEQ, LINE); }
     | expr NEQ expr { $$ = new_expr(ARENA, $1, $3, nullptr, NEQ, LINE); }
     | expr EQEQ expr { $$ = new_expr(ARENA, $1, $3, nullptr, EQEQ, LINE); }
     | expr GT expr { $$ = new_expr(ARENA, $1, $3, nullptr, GT, LINE); }
     | expr LT expr { $$ = new_expr(ARENA, $1, $3, nullptr, LT, LINE); }
     | expr AND expr { $$ = new_expr(ARENA, $1, $3, nullptr, AND, LINE); }
     | expr OR expr { $$ = new_expr(ARENA, $1, $3, nullptr, OR, LINE); }
     | expr PLUS expr { $$ = new_expr(ARENA, $1, $3, nullptr, PLUS, LINE); }
     | expr MINUS expr { $$ = new_expr(ARENA, $1, $3, nullptr, MINUS, LINE); }
     | expr STAR expr { $$ = new_expr(ARENA, $1, $3, nullptr, STAR, LINE); }
     | expr SLASH expr { $$ = new_expr(ARENA, $1, $3, nullptr, SLASH, LINE); }
     | NOT expr { $$ = new_expr(ARENA, $2, nullptr, nullptr, NOT, LINE); }
     | MINUS expr { $$ = new_expr(ARENA, $2, nullptr, nullptr, UMINUS, LINE); }
     | LP expr RP { $$ = new_expr(ARENA, $2, nullptr, nullptr, LP, LINE); }
     | IDENT LB expr error { ERR("']' expected."); $$ = nullptr; }
     | IDENT LB error { ERR("Expression expected."); $$ = nullptr; }
     | IDENT LP error { ERR("Expression expected."); $$ = nullptr; }
     | IDENT LB expr RB LP error { ERR("Expression expected."); $$ = nullptr; }
     | expr Q expr COL error { ERR("Expression expected."); $$ = nullptr; }
     | expr Q error { ERR("Expression expected."); $$ = nullptr; }
     | expr LEQ error { ERR("Expression expected."); $$ = nullptr; }
     | expr GEQ error { ERR("Expression expected."); $$ = nullptr; }
     | expr NEQ error { ERR("Expression expected."); $$ = nullptr; }
     | expr EQEQ error { ERR("Expression expected."); $$ = nullptr; }
     | expr GT error { ERR("Expression expected."); $$ = nullptr; }
     | expr LT error { ERR("Expression expected."); $$ = nullptr; }
     | expr AND error { ERR("Expression expected."); $$ = nullptr; }
     | expr OR error { ERR("Expression expected."); $$ = nullptr; }
     | expr PLUS error { ERR("Expression expected."); $$ = nullptr; }
     | expr MINUS error { ERR("Expression expected."); $$ = nullptr; }
     | expr STAR error { ERR("Expression expected."); $$ = nullptr; }
     | expr SLASH error { ERR("Expression expected."); $$ = nullptr; }
     | NOT error { ERR("Expression expected."); $$ = nullptr; }
     | MINUS error { ERR("Expression expected."); $$ = nullptr; }
     | LP error { ERR("Expression expected."); $$ = nullptr; }
     | SASBF LB error { ERR("'sasbf' is not an opcode, and may not be used in an opcode array."); $$ = nullptr; }
     | expr Q expr error { ERR("':' expected."); $$ = nullptr; }
     | LP expr error { ERR("')' expected."); $$ = nullptr; }
     ;

exprlist : exprlist COM expr { $$ = $1; if ($3) $$->add($3); }
         | expr { $$ = ARENA.make<exprlist>(); if ($1) $$->add($1); }
         | %empty { $$ = ARENA.make<exprlist>(); }
         | exprlist COM error { ERR("Expression expected."); $$ = $1; }
         ;

exprstrlist : exprstrlist COM expr { $$ = $1; if ($3) $$->add($3); }
            | exprstrlist COM STRCONST { $$ = $1; $$->add(new_string_expr(ARENA, *$3, LINE)); }
            | STRCONST { $$ = ARENA.make<exprlist>(); $$->add(new_string_expr(ARENA, *$1, LINE)); }
            | expr { $$ = ARENA.make<exprlist>(); if ($1) $$->add($1); }
            | exprstrlist COM error { ERR("Expression or string constant expected."); $$ = $1; }
            ;

const : INTGR { $$ = new_number_expr(ARENA, *$1, LINE); }
      | NUMBER { $$ = new_number_expr(ARENA, *$1, LINE); }
      ;

%%

static int yylex(YYSTYPE* lval, parser_state& ps) {
  const int tok = next_token(ps.lex);
  if (tok == IDENT || tok == INTGR || tok == NUMBER || tok == STRCONST) {
    ps.texts.push_back(ps.lex.value);
    lval->text = &ps.texts.back();
  }
  return tok;
}

int parse_orchestra(parser_state& ps) { return yyparse(ps); }
