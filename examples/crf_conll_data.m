function [xs, ys, featureStart, numStates, heldXs, heldYs] = ...
    crf_conll_data(numSentences, seed, numHeldOut)
%CRF_CONLL_DATA  A synthetic tagging set of the shape of a text-chunking training set.
%   [xs, ys, featureStart, numStates] = crf_conll_data(numSentences, seed)
%   [xs, ys, featureStart, numStates, heldXs, heldYs] = ...
%       crf_conll_data(numSentences, seed, numHeldOut)
%
%   numSentences training sentences (default 8936) holding round(numSentences * 211727 / 8936)
%   tokens in all (lengths 1 to 82, mean about 23.7), in the layout the seqlab modules read:
%   xs{k} is int32 N_k x 19, ys{k} int32 N_k x 1 with labels 1 to numStates = 22, and
%   featureStart the int32 (19 + 1) x 1 starts of the attribute kinds' rows of the node block.
%   With the defaults there are about 338,000 attribute values, so the node block has about
%   7.4 million weights.  heldXs and heldYs are numHeldOut (default 2000) more sentences from
%   the same generator, their attributes numbered by the training set's values: a value that
%   the training set never shows is absent (0) there.
%
%   The generator: the 22 labels are chunk tags (B- and I- of ten chunk types, B-PRT and O);
%   they follow a Markov chain in which a chunk goes on (B-X or I-X to I-X) with a chance of
%   its type and otherwise a new chunk starts, its type drawn by the type of the one before.
%   Nineteen sentences in twenty end in O.  Each token gets one of 44 part-of-speech tags
%   drawn by its label and then a word drawn by its tag from a Zipf vocabulary, partly ranked
%   by the label, mostly (three tokens in four) picked by the word before.  The 19 attribute
%   kinds are a chunker's usual windows over these: the words at offsets -2 to 2, the word
%   bigrams at -1 0 and 0 1, the tags at -2 to 2, the tag bigrams and trigrams in the window.
%   A window reaching past the sentence's end is absent (0), about 6 % of the values.
%   Attribute values are numbered within their kind in the order in which the training set
%   first shows them.
%
%   Every draw is a hash of the seed, the draw's purpose and its index, in integer arithmetic
%   on doubles, and the tables are integer weights, so MATLAB and Octave give the same set.
%
%   See also crf_train_large, seqlab_objective.
if nargin < 1
  numSentences = 8936;
end
if nargin < 2
  seed = 1;
end
if nargin < 3
  numHeldOut = 2000;
end
if nargout <= 4
  numHeldOut = 0;
end
numAll = numSentences + numHeldOut;
keys = streamKeys(seed, 9);   % one stream per purpose, in the order used below

% Sentence lengths from a Beta(2, 5)-like table over 1..82, then the training sentences'
% total made exact by a token more or less in the first few (a few more for small sets).
L = (1:82)';
a = 83 - L;
len = choose(floor(L .* (a .* a) .* (a .* a) / 256)', 1, draws(keys(1), (1:numAll)'));
excess = sum(len(1:numSentences)) - round(numSentences * 211727 / 8936);
while excess < 0
  k = 1:min(-excess, numSentences);
  len(k) = len(k) + 1;
  excess = excess + numel(k);
end
while excess > 0
  k = find(len(1:numSentences) > 1, excess);
  len(k) = len(k) - 1;
  excess = excess - numel(k);
end
starts = cumsum([1; len]);
tokens = starts(end) - 1;

% Labels: a Markov chain stepped position by position across all sentences at once.
[labelStart, labelNext, types] = labelChain();
S = numel(labelStart);
y = zeros(tokens, 1);
for n = 1:max(len)
  at = starts(len >= n) + n - 1;
  if n == 1
    y(at) = choose(labelStart, 1, draws(keys(2), at));
  else
    y(at) = choose(labelNext, y(at - 1), draws(keys(2), at));
  end
end
last = starts(2:end) - 1;
last = last(len >= 2 & draws(keys(3), (1:numAll)') < 0.95 * 2^24);
y(last) = types.O;

% Tags by label.  Words by tag, from Zipf vocabularies (exponent 9/8) laid one after another
% (word wordBase(t) + rank): for two tokens in five the ranks are turned by an offset of the
% label and tag; and three tokens in four instead take one of two words that their tag's draw
% keyed by the word before gives, so that word pairs recur as they do in text.
[tagGiven, vocabulary] = tagTables(types);
tag = choose(tagGiven, y, draws(keys(4), (1:tokens)'));
wordBase = cumsum([0; vocabulary]);
rank = (1:wordBase(end))' - wordBase(repelem((1:numel(vocabulary))', vocabulary));
cum = cumsum(floor(2^20 ./ (rank .* sqrt(sqrt(sqrt(rank))))) + 1);
tagBase = [0; cum(wordBase(2:end))];
edges = [0; cum * 2^24];   % every weight is at least 1: the edges rise
pick = @(t, u) lookupBin(tagBase(t) * 2^24 + u .* (tagBase(t + 1) - tagBase(t)), edges);
word = pick(tag, draws(keys(6), (1:tokens)'));
turned = find(draws(keys(5), (1:tokens)') < 0.4 * 2^24);
t = tag(turned);
V = vocabulary(t);
shift = mod(hash32((y(turned) - 1) * 64 + t, keys(7)), V);
word(turned) = wordBase(t) + mod(word(turned) - wordBase(t) - 1 + shift, V) + 1;
follow = draws(keys(8), (1:tokens)');
for n = 2:max(len)
  at = starts(len >= n) + n - 1;
  at = at(follow(at) < 0.75 * 2^24);
  second = follow(at) < 0.375 * 2^24;
  word(at) = pick(tag(at), draws(keys(9), (word(at - 1) * 64 + tag(at)) * 2 + second));
end

% The 19 windows: columns of codes, 0 where the window leaves the sentence.
sentence = reshape(repelem((1:numAll)', len), [], 1);   % (a row for one sentence)
position = (1:tokens)' - starts(sentence) + 1;
sentenceLength = len(sentence);
W = wordBase(end) + 1;
G = numel(vocabulary) + 1;
w = @(o) shifted(word, o, position, sentenceLength);
g = @(o) shifted(tag, o, position, sentenceLength);
code = [w(-2), w(-1), w(0), w(1), w(2), pair(w(-1), w(0), W), pair(w(0), w(1), W), ...
        g(-2), g(-1), g(0), g(1), g(2), pair(g(-2), g(-1), G), pair(g(-1), g(0), G), ...
        pair(g(0), g(1), G), pair(g(1), g(2), G), pair(pair(g(-2), g(-1), G), g(0), G), ...
        pair(pair(g(-1), g(0), G), g(1), G), pair(pair(g(0), g(1), G), g(2), G)];

% Values numbered per kind by first appearance in the training tokens.
F = size(code, 2);
trainTokens = starts(numSentences + 1) - 1;
x = zeros(tokens, F);
counts = zeros(F, 1);
for f = 1:F
  c = code(1:trainTokens, f);
  present = find(c > 0);
  [values, ~, j] = unique(c(present));
  first = zeros(numel(values), 1);
  first(j(end:-1:1)) = present(end:-1:1);
  [~, order] = sort(first);
  number = zeros(numel(values), 1);
  number(order) = 1:numel(values);
  [known, where] = ismember(code(:, f), values);
  x(known, f) = number(where(known));
  counts(f) = numel(values);
end
featureStart = int32(cumsum([1; counts]));
numStates = int32(S);

x = int32(x);
y = int32(y);
xs = mat2cell(x(1:trainTokens, :), len(1:numSentences), F);
ys = mat2cell(y(1:trainTokens), len(1:numSentences), 1);
if nargout > 4
  heldXs = mat2cell(x(trainTokens + 1:end, :), len(numSentences + 1:end), F);
  heldYs = mat2cell(y(trainTokens + 1:end), len(numSentences + 1:end), 1);
end
end

function [start, next, types] = labelChain()
% Chunk types, their labels (B, I; O and PRT have one), the per-mille chance that a chunk
% goes on, how often each type starts a chunk and how the type before weighs the next.
names = {'NP', 'VP', 'PP', 'O', 'ADVP', 'SBAR', 'ADJP', 'PRT', 'CONJP', 'INTJ', 'LST', 'UCP'};
B = [1 3 5 7 8 10 12 14 15 17 19 21];
I = [2 4 6 7 9 11 13 0 16 18 20 22];
goOn = [560 330 30 150 100 30 200 0 500 300 100 500];
often = [380 190 200 150 40 20 20 5 2 1 1 1];
K = numel(names);
boost = 4 * ones(K);   % 4 is neutral
t = @(name) find(strcmp(names, name));
boost(t('NP'), [t('NP') t('VP') t('PP') t('O')]) = [1 10 8 6];
boost(t('VP'), [t('NP') t('VP') t('PP') t('PRT') t('SBAR') t('ADJP')]) = [10 1 6 24 8 8];
boost(t('PP'), [t('NP') t('PP') t('VP') t('O')]) = [24 1 1 1];
boost(t('O'), [t('O') t('NP') t('SBAR')]) = [1 6 8];
boost(t('SBAR'), [t('NP') t('VP')]) = [24 1];
boost(t('ADVP'), [t('VP') t('PP')]) = [10 6];
boost(t('ADJP'), [t('PP') t('O')]) = [10 8];
atStart = 4 * ones(1, K);
atStart([t('NP') t('PP') t('SBAR') t('ADVP') t('VP')]) = [10 6 6 6 1];

S = 22;
start = zeros(1, S);
start(B) = often .* atStart;
next = zeros(S, S);
for k = 1:K
  weight = often .* boost(k, :);
  row = zeros(1, S);
  row(B) = (1000 - goOn(k)) * weight;
  if I(k) > 0
    row(I(k)) = row(I(k)) + goOn(k) * sum(weight);
  end
  next(B(k), :) = row;
  if I(k) > 0
    next(I(k), :) = row;
  end
end
types.O = B(t('O'));
types.B = B;
types.I = I;
end

function [tagGiven, vocabulary] = tagTables(types)
% The 44 tags, their vocabulary sizes, and for each label its tags' weights (a thousand per
% listed unit, plus one for every tag).
tags = {'NN', 'NNS', 'NNP', 'NNPS', 'DT', 'JJ', 'JJR', 'JJS', 'PRP', 'PRP$', 'CD', 'POS', ...
        'VB', 'VBD', 'VBZ', 'VBP', 'VBN', 'VBG', 'MD', 'TO', 'IN', 'RB', 'RBR', 'RBS', 'RP', ...
        'WDT', 'WP', 'WRB', 'WP$', 'CC', '.', ',', ':', '``', '''''', '$', '#', '(', ')', ...
        'EX', 'PDT', 'UH', 'LS', 'FW'};
vocabulary = [13500 7500 13500 900 40 10500 450 200 40 10 6000 2 3750 3750 2250 1800 3750 ...
              3750 15 1 150 2250 60 20 30 6 6 10 2 15 3 1 5 2 2 5 2 3 3 2 10 30 10 450]';
given = { ...
  'DT 30 NNP 14 PRP 12 NN 8 JJ 7 NNS 6 CD 5 PRP$ 4 $ 2 WP 2 EX 2 PDT 1 NNPS 1 JJR 1', ...  % B-NP
  'NN 30 NNS 15 NNP 15 JJ 12 CD 6 POS 3 NNPS 2 CC 2 VBG 2 DT 1 JJS 1 JJR 1 VBN 1 $ 1', ...  % I-NP
  'VBD 18 VBZ 14 MD 12 VBP 10 TO 10 VB 8 VBN 6 VBG 6 RB 5', ...                            % B-VP
  'VB 30 VBN 20 VBG 12 TO 10 RB 8 VBD 4 VBZ 2 VBP 2', ...                                  % I-VP
  'IN 90 TO 8 VBG 1 RB 1', ...                                                             % B-PP
  'IN 40 RB 30 TO 10 JJ 10', ...                                                           % I-PP
  ', 40 . 30 CC 12 `` 4 '''' 4 : 4 ( 2 ) 2 # 1 $ 1', ...                                   % O
  'RB 70 IN 8 RBR 6 JJ 4 RBS 2 NN 2', ...                                                  % B-ADVP
  'RB 40 IN 20 JJ 10 NN 10 RBR 5', ...                                                     % I-ADVP
  'IN 70 WDT 15 WRB 8 WP 4 RB 2', ...                                                      % B-SBAR
  'IN 50 RB 30', ...                                                                       % I-SBAR
  'JJ 45 RB 25 RBR 5 JJR 5 CD 5 JJS 3 NN 3', ...                                           % B-ADJP
  'JJ 40 TO 10 CD 10 NN 10 IN 10 CC 5 RB 5', ...                                           % I-ADJP
  'RP 80 RB 12 IN 8', ...                                                                  % B-PRT
  'RB 50 IN 30 CC 20', ...                                                                 % B-CONJP
  'RB 40 IN 40 CC 20', ...                                                                 % I-CONJP
  'UH 80 RB 20', ...                                                                       % B-INTJ
  'UH 70 NN 30', ...                                                                       % I-INTJ
  'LS 70 CD 20 ( 10', ...                                                                  % B-LST
  'LS 60 ) 40', ...                                                                        % I-LST
  'NN 40 JJ 30 NNP 30', ...                                                                % B-UCP
  'CC 40 NN 30 JJ 30'};                                                                    % I-UCP
tagGiven = ones(numel(given), numel(tags));
for l = 1:numel(given)
  part = strsplit(given{l}, ' ');
  [~, at] = ismember(part(1:2:end), tags);
  tagGiven(l, at) = tagGiven(l, at) + 1000 * str2double(part(2:2:end));
end
end

function k = choose(weights, rows, u)
% For each u (integers 0 to 2^24 - 1) the column k of its row of the integer weights with
% sum(weights(row, 1:k-1)) <= u / 2^24 * total < sum(weights(row, 1:k)): exact comparisons.
cum = cumsum(weights, 2);
t = u .* cum(rows, end);
k = 1 + sum(bsxfun(@le, cum(rows, :) * 2^24, t), 2);
end

function k = lookupBin(t, edges)
% k with edges(k) <= t < edges(k + 1), for rising edges and t below edges(end).
[~, k] = histc(t, edges);
k = k(:);
end

function u = draws(key, index)
% Integers 0 to 2^24 - 1, one per index, for the stream of key.
u = floor(hash32(index, key) / 256);
end

function h = hash32(index, key)
h = mix32(bitxor(mix32(mod(index, 2^32)), key));
end

function keys = streamKeys(seed, count)
keys = mix32(mod(mix32(mod(seed, 2^32)) + (1:count)' * 2654435769, 2^32));
end

function h = mix32(h)
% A bijection of 0..2^32-1 that mixes all bits (shift, xor and multiply modulo 2^32),
% with every intermediate an exact double.
h = bitxor(h, floor(h / 65536));
h = times32(h, 2246822507);
h = bitxor(h, floor(h / 8192));
h = times32(h, 3266489909);
h = bitxor(h, floor(h / 65536));
end

function p = times32(a, b)
% a * b modulo 2^32 for a below 2^32 and a constant b below 2^32: both partial products
% are below 2^48.
p = mod(a * mod(b, 65536) + mod(a * floor(b / 65536), 65536) * 65536, 2^32);
end

function v = shifted(value, offset, position, sentenceLength)
% value of the token offset places on in the same sentence, 0 past either end.
v = zeros(size(value));
inside = position + offset >= 1 & position + offset <= sentenceLength;
at = find(inside);
v(at) = value(at + offset);
end

function c = pair(a, b, base)
% One code for two codes, 0 if either is.
c = (a * base + b) .* (a > 0 & b > 0);
end
